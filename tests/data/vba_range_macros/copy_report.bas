' Orders copied into a report sheet: End finds the block, Copy and Paste move
' it between sheets, PasteSpecial turns the header into a column, and a
' summary goes below. The office suite's Basic needs a window for End, Copy
' and Paste, so this one is checked against exact cells only.
Sub Main()
    Range("$A$1").Value = "Order"
    Range("$B$1").Value = "Amount"
    For i = 1 To 6
        Cells(i + 1, 1).Value = "O" & i
        Cells(i + 1, 2).Value = i * 12.5
    Next i
    Range("A3").Formula = "=""O""&(1+1)"
    lastRow = Cells(Rows.Count, 1).End(xlUp).Row
    lastCol = Cells(1, 1).End(xlToRight).Column

    Range("$A$1:$B$7").Copy
    Worksheets("Report").Paste Destination:=Range("B2")
    Range("A1:B1").Copy
    Worksheets("Report").Range("E2").Value = "Fields"
    With Worksheets("Report")
        .Range("E1").Value = "Header"
    End With
    Range("$D$1").PasteSpecial Transpose:=True
    Application.CutCopyMode = False

    Worksheets("Report").Cells(10, 2).Value = "Rows"
    Worksheets("Report").Cells(10, 3).Value = lastRow - 1
    Worksheets("Report").Cells(11, 2).Value = "Columns"
    Worksheets("Report").Cells(11, 3).Value = lastCol
    Worksheets("Report").Range("C12").Formula = "=SUM(C3:C8)"

    Set big = Range("B5:B7")
    big.Copy Destination:=Range("F5")
    Range("A2:B2").Copy Destination:=Range("F1")
    Range("B2:B7").Clear
End Sub
