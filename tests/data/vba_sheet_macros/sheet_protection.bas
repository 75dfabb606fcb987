' Protection as a macro meets it: a protected sheet refuses the macro's
' writes until it is unprotected, and UserInterfaceOnly leaves the macro
' free to write while the user is kept out.
Sub Main()
    Dim failures As Long
    Cells(1, 1).Value = "start"
    Worksheets("Sheet1").Protect Password:="pw"
    On Error Resume Next
    Cells(2, 1).Value = "blocked"
    If Err.Number <> 0 Then failures = failures + 1
    Err.Clear
    Rows(1).Insert
    If Err.Number <> 0 Then failures = failures + 1
    Err.Clear
    On Error GoTo 0
    Worksheets("Sheet1").Unprotect Password:="pw"
    Cells(3, 1).Value = failures
    Worksheets("Sheet1").Protect Password:="pw", UserInterfaceOnly:=True
    Cells(4, 1).Value = "macro may write"
    ActiveSheet.Unprotect Password:="pw"
    Cells(5, 1).Value = "open"
End Sub
