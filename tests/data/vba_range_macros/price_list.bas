' A price list built, totalled and tidied the way a recorded macro does it:
' "$" addresses, Offset, a formula, Find, For Each, Union and Areas, Clear.
Sub Main()
    Range("$A$1").Value = "Item"
    Range("$B$1").Value = "Price"
    Range("$C$1").Value = "Qty"
    items = Array("Bolt", "Nut", "Screw", "Washer", "Rivet")
    For i = 0 To 4
        Cells(i + 2, 1).Value = items(i)
        Cells(i + 2, 2).Value = (i + 1) * 1.5
        Cells(i + 2, 3).Value = 10 - i * 2
    Next i
    lastRow = 1
    Do While Cells(lastRow + 1, 1).Value <> ""
        lastRow = lastRow + 1
    Loop
    Range("D1").Value = "Total"
    For r = 2 To lastRow
        Range("D1").Offset(r - 1, 0).Value = Cells(r, 2).Value * Cells(r, 3).Value
    Next r
    Range("D7").Formula = "=SUM(D2:D6)"
    Range("$A$7").Value = "All"

    Cells(9, 1).Value = Cells.Find(What:="screw").Row
    Cells(9, 2).Value = Cells.Find(What:=24).Column

    For Each c In Range("$C$2:$C$6")
        c.Value = c.Value * 2
    Next c
    Set picked = Union(Range("A2:A3"), Range("C5:C6"))
    Cells(10, 1).Value = picked.Areas.Count
    Set lowStock = picked.Areas(2)
    lowStock.Value = 0
    Range("$B$2:$B$3").ClearContents

    initials = ""
    For Each c In Range("A2:A6")
        initials = initials & Left(c.Value, 1)
    Next c
    With Range("B10")
        .Value = initials
    End With
    Worksheets(1).Range("E1").Value = "checked"
End Sub
