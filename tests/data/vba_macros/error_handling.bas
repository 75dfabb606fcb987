' Validates a list of inputs with a Function that raises its own errors;
' the caller records each error with Resume Next and a handler with Resume.
Function CheckedRatio(a, b)
    If Not IsNumeric(a) Then Err.Raise 513, "CheckedRatio", "not a number: " & a
    If b = 0 Then Err.Raise 11
    CheckedRatio = a / b
End Function

Sub Main()
    Dim i As Long, outRow As Long, attempts As Long
    Dim inputs, divisors
    inputs = Array(10, "x", 7, 9, 12)
    divisors = Array(4, 2, 0, 3, 5)
    On Error Resume Next
    For i = 0 To 4
        Err.Clear
        outRow = i + 1
        Cells(outRow, 1).Value = CheckedRatio(inputs(i), divisors(i))
        If Err.Number <> 0 Then
            Cells(outRow, 2).Value = Err.Number
            Cells(outRow, 3).Value = Err.Description
            Cells(outRow, 4).Value = Err.Source
        End If
    Next i
    On Error GoTo 0
    Cells(7, 1).Value = RetryDivision()
    Cells(8, 1).Value = SkipBadRows()
End Sub

' Retries a division after repairing the divisor in the handler.
Function RetryDivision()
    Dim d As Long, attempts As Long
    d = 0
    attempts = 0
    On Error GoTo Fix
    RetryDivision = 100 / d
    RetryDivision = RetryDivision + attempts
    Exit Function
Fix:
    attempts = attempts + 1
    d = d + 5
    Resume
End Function

' Counts the rows of column A whose value divides 60; failures are skipped
' with Resume Next and counted in the handler.
Function SkipBadRows()
    Dim r As Long, good As Long, bad As Long, q As Double
    good = 0
    bad = 0
    On Error GoTo Bad
    For r = 1 To 5
        q = 60 / Cells(r, 1).Value
        good = good + 1
    Next r
    SkipBadRows = good & " good, " & bad & " bad"
    Exit Function
Bad:
    bad = bad + 1
    Resume Next
End Function
