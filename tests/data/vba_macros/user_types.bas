' A staff list in an array of a user Type: fills it, raises salaries by
' grade, and writes a report with the best paid person.
Type Employee
    fullName As String
    grade As Long
    salary As Double
End Type

Sub Main()
    Dim staff(3) As Employee
    Dim i As Long, best As Long, total As Double
    staff(0).fullName = "Ann"
    staff(0).grade = 2
    staff(0).salary = 3000
    staff(1).fullName = "Bob"
    staff(1).grade = 1
    staff(1).salary = 2500
    staff(2).fullName = "Cy"
    staff(2).grade = 3
    staff(2).salary = 4100
    staff(3).fullName = "Di"
    staff(3).grade = 2
    staff(3).salary = 3300
    best = 0
    total = 0
    For i = 0 To 3
        staff(i).salary = staff(i).salary * (1 + staff(i).grade / 100)
        total = total + staff(i).salary
        If staff(i).salary > staff(best).salary Then best = i
        Cells(i + 1, 1).Value = staff(i).fullName
        Cells(i + 1, 2).Value = staff(i).salary
    Next i
    Cells(6, 1).Value = "best"
    Cells(6, 2).Value = staff(best).fullName
    Cells(7, 1).Value = "total"
    Cells(7, 2).Value = total
    Dim boss As Employee
    boss.fullName = "Eve"
    Cells(8, 1).Value = boss.fullName & "/" & boss.grade & "/" & boss.salary
End Sub
