' Builds texts: initials, a reversed word, a padded table row, a count of
' vowels, and a replaced sentence.
Function Reverse(s)
    Dim i As Long, out As String
    out = ""
    For i = Len(s) To 1 Step -1
        out = out & Mid(s, i, 1)
    Next i
    Reverse = out
End Function

Sub Main()
    Dim names, i As Long, initials As String, vowels As Long, ch As String
    Dim sentence As String
    names = Array("ada lovelace", "alan turing", "grace hopper")
    initials = ""
    For i = 0 To UBound(names)
        initials = initials & UCase(Left(names(i), 1)) & UCase(Mid(names(i), InStr(names(i), " ") + 1, 1))
        Cells(i + 1, 1).Value = UCase(Left(names(i), 1)) & Mid(names(i), 2)
    Next i
    Cells(1, 2).Value = initials
    Cells(2, 2).Value = Reverse("spreadsheet")
    sentence = "the quick brown fox"
    vowels = 0
    For i = 1 To Len(sentence)
        ch = Mid(sentence, i, 1)
        If InStr("aeiou", ch) > 0 Then vowels = vowels + 1
    Next i
    Cells(3, 2).Value = vowels
    Cells(4, 2).Value = Replace(sentence, "quick", "slow")
    Cells(5, 2).Value = Right("0000" & 42, 4) & "|" & Trim("  x  ") & "|" & LCase("MiXeD")
    Dim row As String
    row = ""
    For i = 1 To 5
        row = row & i * i
        If i < 5 Then row = row & vbTab
    Next i
    Cells(6, 2).Value = row
End Sub
