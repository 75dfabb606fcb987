' A recorded-style clean-up of a sales list: absolute "$" addresses, a blank
' row removed, a code column inserted, totals as formulas computed once the
' calculation is automatic again, then sorted by total and filtered to one
' region, with a title row put above the filtered list.
Sub AddRow(r, region, rep, units, price)
    Cells(r, 1).Value = region
    Cells(r, 2).Value = rep
    Cells(r, 3).Value = units
    Cells(r, 4).Value = price
End Sub

Sub Main()
    Dim r As Long
    Application.ScreenUpdating = False
    Application.Calculation = xlCalculationManual
    Range("$A$1").Value = "Region"
    Range("$B$1").Value = "Rep"
    Range("$C$1").Value = "Units"
    Range("$D$1").Value = "Price"
    AddRow 2, "East", "Ann", 12, 2.5
    AddRow 3, "West", "Bob", 30, 1.25
    AddRow 4, "East", "Cy", 7, 4
    AddRow 6, "North", "Di", 15, 2
    AddRow 7, "East", "Eve", 20, 1.5
    AddRow 8, "West", "Fay", 3, 10
    ' The blank row goes, the rows below move up.
    Range("$A$5:$D$5").EntireRow.Delete
    ' A code column before Units.
    Range("$C$1").EntireColumn.Insert
    Range("$C$1").Value = "Code"
    For r = 2 To 7
        Cells(r, 3).Value = Left(Cells(r, 1).Value, 1) & (r - 1)
    Next r
    Range("$F$1").Value = "Total"
    Range("$F$2").Formula = "=D2*E2"
    Range("$F$3").Formula = "=D3*E3"
    Range("$F$4").Formula = "=D4*E4"
    Range("$F$5").Formula = "=D5*E5"
    Range("$F$6").Formula = "=D6*E6"
    Range("$F$7").Formula = "=D7*E7"
    Application.Calculation = xlCalculationAutomatic
    Range("$A$1:$F$7").Sort Key1:=Range("$F$2"), Order1:=xlDescending, Header:=xlYes
    Range("$A$1:$F$7").AutoFilter Field:=1, Criteria1:="East"
    Rows(1).Insert
    Range("$A$1").Value = "Sales by total"
    ' A check column after the list, then removed again.
    Columns(7).Insert
    Range("$G$2").Value = "scratch"
    Columns(7).Delete
    Range("$H$2").Value = "done"
    Application.ScreenUpdating = True
End Sub
