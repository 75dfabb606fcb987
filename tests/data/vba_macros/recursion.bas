' Factorials and Fibonacci numbers by recursion, and a recursive digit sum.
Function Factorial(n)
    If n <= 1 Then
        Factorial = 1
    Else
        Factorial = n * Factorial(n - 1)
    End If
End Function

Function Fib(n)
    If n < 2 Then
        Fib = n
    Else
        Fib = Fib(n - 1) + Fib(n - 2)
    End If
End Function

Function DigitSum(n)
    If n < 10 Then
        DigitSum = n
    Else
        DigitSum = (n Mod 10) + DigitSum(n \ 10)
    End If
End Function

Sub Main()
    Dim i As Long
    For i = 1 To 12
        Cells(i, 1).Value = i
        Cells(i, 2).Value = Factorial(i)
        Cells(i, 3).Value = Fib(i + 5)
        Cells(i, 4).Value = DigitSum(Factorial(i))
    Next i
End Sub
