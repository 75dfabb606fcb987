' Archives a price list on a new sheet: a copy of the list as it stands and,
' after the original has changed, a second copy below it.
Sub Main()
    Dim r As Long
    Dim src As Range
    Cells(1, 1).Value = "Item"
    Cells(1, 2).Value = "Qty"
    Cells(1, 3).Value = "Price"
    For r = 2 To 4
        Cells(r, 1).Value = "P" & r
        Cells(r, 2).Value = r * 3
        Cells(r, 3).Value = r + 0.25
    Next r
    Set src = Range("$A$1:$C$4")
    Worksheets.Add
    With Worksheets("Sheet2")
        src.Copy Destination:=Range("A1")
        .Range("E1").Value = "first copy"
    End With
    Worksheets("Sheet1").Range("B2").Value = 99
    With Worksheets("Sheet2")
        src.Copy Destination:=Range("$A$7")
        .Range("E7").Value = "after the change"
    End With
    Worksheets("Sheet1").Range("A6").Value = "archived"
End Sub
