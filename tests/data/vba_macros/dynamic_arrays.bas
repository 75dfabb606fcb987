' Collects the values above a threshold into an array that grows with
' ReDim Preserve, then writes them out with their count and a joined text.
Sub Main()
    Dim values(1 To 12) As Long
    Dim picked() As Long
    Dim i As Long, n As Long, s As String
    For i = 1 To 12
        values(i) = (i * 37) Mod 23
    Next i
    n = 0
    For i = 1 To 12
        If values(i) > 10 Then
            n = n + 1
            ReDim Preserve picked(1 To n)
            picked(n) = values(i)
        End If
    Next i
    For i = 1 To n
        Cells(i, 1).Value = picked(i)
    Next i
    Cells(1, 2).Value = n
    Cells(2, 2).Value = "bounds " & LBound(picked) & " to " & UBound(picked)
    s = ""
    For i = LBound(picked) To UBound(picked)
        If i > LBound(picked) Then s = s & ","
        s = s & picked(i)
    Next i
    Cells(3, 2).Value = s
    Dim parts
    parts = Split(s, ",")
    Cells(4, 2).Value = UBound(parts) + 1
    Cells(5, 2).Value = Join(parts, ";")
    Dim grid(1 To 3, 1 To 4)
    Dim r As Long, c As Long
    For r = 1 To 3
        For c = 1 To 4
            grid(r, c) = r * 10 + c
        Next c
    Next r
    For r = 1 To 3
        For c = 1 To 4
            Cells(r, c + 3).Value = grid(r, c)
        Next c
    Next r
End Sub
