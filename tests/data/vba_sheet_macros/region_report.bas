' Builds a report on a new sheet from the orders on the first sheet: the
' total and count per region in order of first appearance, the largest
' order, then a grand total, and protects the finished report.
Function RegionOf(k)
    Select Case k
        Case 0: RegionOf = "North"
        Case 1: RegionOf = "South"
        Case Else: RegionOf = "East"
    End Select
End Function

Sub Main()
    Dim r As Long, i As Long, n As Long, best As Long, slot As Long
    Dim regions(1 To 10) As String, totals(1 To 10) As Double, counts(1 To 10) As Long
    Dim amount As Double, grand As Double
    Cells(1, 1).Value = "Region"
    Cells(1, 2).Value = "Customer"
    Cells(1, 3).Value = "Amount"
    For r = 2 To 9
        Cells(r, 1).Value = RegionOf(r Mod 3)
        Cells(r, 2).Value = "C" & (r * 7 Mod 13)
        Cells(r, 3).Value = (r * 37) Mod 50 + 0.5
    Next r
    Worksheets.Add
    With Worksheets("Sheet2")
        .Cells(1, 1).Value = "Region"
        .Cells(1, 2).Value = "Orders"
        .Cells(1, 3).Value = "Total"
    End With
    r = 2
    Do While Worksheets("Sheet1").Cells(r, 1).Value <> ""
        amount = Worksheets("Sheet1").Cells(r, 3).Value
        slot = 0
        For i = 1 To n
            If regions(i) = Worksheets("Sheet1").Cells(r, 1).Value Then slot = i
        Next i
        If slot = 0 Then
            n = n + 1
            slot = n
            regions(n) = Worksheets("Sheet1").Cells(r, 1).Value
        End If
        totals(slot) = totals(slot) + amount
        counts(slot) = counts(slot) + 1
        If best = 0 Then
            best = r
        ElseIf amount > Worksheets("Sheet1").Cells(best, 3).Value Then
            best = r
        End If
        grand = grand + amount
        r = r + 1
    Loop
    For i = 1 To n
        Worksheets("Sheet2").Cells(i + 1, 1).Value = regions(i)
        Worksheets("Sheet2").Cells(i + 1, 2).Value = counts(i)
        Worksheets("Sheet2").Cells(i + 1, 3).Value = totals(i)
    Next i
    With Worksheets("Sheet2")
        .Cells(n + 2, 1).Value = "All"
        .Cells(n + 2, 2).Value = r - 2
        .Cells(n + 2, 3).Value = grand
        .Range("E1").Value = "Largest"
        .Range("F1").Value = Worksheets("Sheet1").Cells(best, 2).Value
        .Range("G1").Value = Worksheets("Sheet1").Cells(best, 3).Value
    End With
    Worksheets("Sheet2").Protect
End Sub
