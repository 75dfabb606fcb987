' Grades scores with Select Case (ranges, Is comparisons, lists) and counts
' each grade.
Function Grade(score)
    Select Case score
        Case Is >= 90
            Grade = "A"
        Case 75 To 89
            Grade = "B"
        Case 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74
            Grade = "C"
        Case Else
            Grade = "F"
    End Select
End Function

Sub Main()
    Dim scores, i As Long, g As String
    Dim nA As Long, nB As Long, nC As Long, nF As Long
    scores = Array(95, 74, 88, 59, 60, 100, 75, 12)
    For i = 0 To UBound(scores)
        g = Grade(scores(i))
        Cells(i + 1, 1).Value = scores(i)
        Cells(i + 1, 2).Value = g
        Select Case g
            Case "A": nA = nA + 1
            Case "B": nB = nB + 1
            Case "C": nC = nC + 1
            Case Else: nF = nF + 1
        End Select
    Next i
    Cells(1, 4).Value = "A" & nA & " B" & nB & " C" & nC & " F" & nF
End Sub
