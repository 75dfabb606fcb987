' Fills a small table, then totals every column under its last row and
' writes a summary row, finding each column's end with End(xlUp).
Sub Main()
    Dim r As Long, c As Long, lastRow As Long, total As Double
    Cells(1, 1).Value = "Region"
    Cells(1, 2).Value = "Q1"
    Cells(1, 3).Value = "Q2"
    Cells(1, 4).Value = "Q3"
    For r = 2 To 6
        Cells(r, 1).Value = "R" & (r - 1)
        For c = 2 To 4
            Cells(r, c).Value = (r * 7 + c * 3) Mod 11 + c
        Next c
    Next r
    ' Column 4 has one more row than the others.
    Cells(7, 4).Value = 100
    For c = 2 To 4
        lastRow = Cells(Rows.Count, c).End(xlUp).Row
        total = 0
        For r = 2 To lastRow
            total = total + Cells(r, c).Value
        Next r
        Cells(lastRow + 1, c).Value = total
        Cells(10, c).Value = "rows " & (lastRow - 1)
    Next c
    Cells(11, 1).Value = Cells(1, 1).End(xlDown).Row
End Sub
