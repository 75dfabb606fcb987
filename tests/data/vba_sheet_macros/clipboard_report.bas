' Lays out a quarterly table on a new sheet through the clipboard: the
' table transposed, a second copy of the same snapshot taken before the
' source changed, and a failed paste once the copy mode has ended.
Sub Main()
    Dim q As Long
    Cells(1, 1).Value = "Quarter"
    Cells(1, 2).Value = "Sales"
    For q = 1 To 4
        Cells(q + 1, 1).Value = "Q" & q
        Cells(q + 1, 2).Value = q * 120 + 5
    Next q
    Range("A1:B5").Copy
    Range("B5").Value = 0
    With Worksheets("Summary")
        Range("A1").PasteSpecial Transpose:=True
    End With
    Worksheets("Summary").Paste Destination:=Range("A4:B8")
    Application.CutCopyMode = False
    On Error Resume Next
    Worksheets("Summary").Paste Destination:=Range("D4")
    Worksheets("Summary").Range("A10").Value = Err.Description
End Sub
