"""Builds numeric_functions.tsv: formulas of the criteria, mathematical,
statistical, conditional, distribution and logical functions together with
the results LibreOffice computes for them.

The formulas and a small data block go into a generated workbook without
cached values; LibreOffice headless recalculates it on conversion to CSV.
The C++ test functions_libreoffice_test.cpp evaluates the same formulas over
the same data and compares. Run again after changing the lists below:

    .venv/bin/python tests/data/libreoffice_reference/numeric_functions.py
"""

import datetime
import pathlib
import sys

import openpyxl

from reference_workbook import column_cells, encode, prefix_newer, put_columns, recalculated_rows, write_formula_results

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "numeric_functions.tsv"

# The data block: column letter -> values from row 1. None is an empty cell,
# ("err", text) an error value.
DATA = {
    "A": [1, 3, "5", "x", None, -2, 2.5, 4],
    "B": [10, 20, "30", ("err", "#N/A"), 40, 50.5, 60, 70],
    "C": ["a", "ab", "b", "ac", "b c", "A", "abc", "a*"],
    "D": [1, 2, 4, 8, 16, 32, 64, 128],
    "E": [5, 5, 5, 7, 9, 2, 0, -1],
    "F": [3, 1, 4, 1, 5, 9, 2, 6],
    "G": [True, False],
    # Edge-rich columns: error cells, dates, blanks, Booleans and texts mixed
    # with numbers.
    "K": [4, ("err", "#DIV/0!"), 2, None, "7", True, datetime.date(2024, 1, 15), 1.5],
    "L": [datetime.date(2024, 1, 15), datetime.date(2024, 2, 1), 45000, None, True, "x", 10,
          datetime.date(1900, 3, 1)],
    "M": [("err", "#N/A"), 5, 6, ("err", "#VALUE!"), 1, None, False, "abc"],
    "N": [True, False, "TRUE", "abc", "", "3", None, 0],
    # Texts written as numbers in each way a typed number is read, with the
    # number 10 below them, and amounts beside them; the same rows again as
    # a database under a header (R:S), and criteria blocks for it (U:X).
    "P": ["10", "$1,000", "40%", "(5)", "1e3", "2024-01-15", "1,234.5", "abc", "-7", " 10 ", 10],
    "Q": [2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 5000],
    "R": ["Key", "10", "$1,000", "40%", "(5)", "1e3", "2024-01-15", "1,234.5", "abc", "-7", " 10 ", 10],
    "S": ["Amount", 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 5000],
    "U": ["key", "10"],
    "V": ["key", "<>10"],
    "W": ["key", "40%"],
    "X": ["key", " 10 "],
    "Y": ["key", 10],
    "Z": ["key", "1e1"],
    # One block per criteria rule: a number, its text, Booleans and a word
    # (AA), the same with more numbers, blanks and a formula's "" (AB),
    # errors and their texts (AC), zeros among blanks (AD), Booleans and the
    # text TRUE (AE), texts for patterns among other values (AF), errors in a
    # sum range (AG:AH); a database whose headers are TRUE, "true", 1 and
    # City (AJ:AM) with criteria blocks for it (AO:AU).
    "AA": [23, "23", True, 1, -23, "hey", False],
    "AB": [23, "23", True, 1, -23, "hey", False, 123, None, None, None, None, "", None],
    "AC": [("err", "#N/A"), "#N/A", ("err", "#DIV/0!"), ("err", "#DIV/0!"), "#DIV/0!"],
    "AD": [0, None, 0, None, None, "x"],
    "AE": [True, True, True, "TRUE", False],
    "AF": ["Dark Brown", "Light brown", "brownie", "red", 5, True, None, None, "1213", 1213, "abc", "xyz", "ABD", ""],
    "AG": ["a", "b", "a", "a"],
    "AH": [1, ("err", "#DIV/0!"), ("err", "#N/A"), 2],
    "AJ": [True, 10, 20, 30, 40, 50, 60],
    "AK": ["true", 1, 2, 3, 4, 5, 6],
    "AL": [1, 100, 200, True, 400, 500, 600],
    "AM": ["City", "Berlin", "BERLIN", "Berlino", " Berlin", "Berl\u00edn", "Bonn"],
    "AO": ["true", ">=30"],
    "AP": [1, ">=300"],
    "AQ": ["city", "Berlin"],
    "AR": ["City", "b"],
    "AS": ["City", "=Berlin"],
    "AT": [None, ">0"],
    "AU": ["City", ">Bo"],
    # A sum that misses 0.3 by one unit in the last place beside 0.3 itself.
    "AW": [0.1 + 0.2, 0.3, 1, 0.30000000000001],
}
FORMULA_COLUMN = 8  # H
# Rows held hidden, below the data block, with their own values in column J.
HIDDEN_BLOCK = {"J20": 1, "J21": 5, "J22": 3, "J23": 10, "J24": "t", "J25": 7}
HIDDEN_ROWS = [21, 23, 24]

CRITERIA = ['">2"', '">=3"', '"<5"', '"<=1"', '"<>5"', '"<>x"', '"5"', '"x"', '"a*"',
            '"a?"', '"*"', '"?"', '"<>"', '""', '3', 'TRUE', '"TRUE"', '"~*"', '"*~*"',
            '"A"', '"<>a"', '">a"', '"1e0"', '"2.5"', 'E2', '">="&E4']

FORMULAS = []


def add(*fs):
    FORMULAS.extend(fs)


for c in CRITERIA:
    add(f"COUNTIF(A1:A8,{c})", f"COUNTIF(C1:C8,{c})", f"SUMIF(A1:A8,{c},D1:D8)",
        f"COUNTIF(B1:B8,{c})")
for c in ['">2"', '"<5"', '"a*"', '"<>a"', '"*"', '3']:
    add(f"SUMIF(C1:C8,{c},D1:D8)", f"AVERAGEIF(C1:C8,{c},D1:D8)", f"AVERAGEIF(A1:A8,{c})",
        f"SUMIFS(D1:D8,C1:C8,{c})", f"SUMIFS(D1:D8,C1:C8,{c},E1:E8,\">2\")",
        f"COUNTIFS(C1:C8,{c},E1:E8,\"<>5\")", f"AVERAGEIFS(D1:D8,E1:E8,{c})",
        f"MAXIFS(D1:D8,C1:C8,{c})", f"MINIFS(D1:D8,C1:C8,{c})")

# A criteria text that reads as a number selects the numbers equal to it and
# the texts written as it; each cell's own text selects that cell.
NUMBER_TEXT_CRITERIA = ['"10"', '"=10"', '"<>10"', '"40%"', '"$1,000"', '"(5)"', '"1e3"', '"1E3"',
                        '"2024-01-15"', '"1,234.5"', '"-7"', '" 10 "', '"1000"', '"<>$1,000"', '10',
                        '">5"', '">=10"', '"abc"', '"10.0"', '"1e1"', '"$10"', '"1*"', '""', '"="',
                        '"TRUE"'] + [f"P{i}" for i in range(1, 12)]
for c in NUMBER_TEXT_CRITERIA:
    add(f"COUNTIF(P1:P11,{c})", f"SUMIF(P1:P11,{c},Q1:Q11)")
add('AVERAGEIF(P1:P11,"10",Q1:Q11)', "SUMIFS(Q1:Q11,P1:P11,P2)", 'COUNTIFS(P1:P11,"10",Q1:Q11,">100")',
    'AVERAGEIFS(Q1:Q11,P1:P11,"<>10",Q1:Q11,"<100")', 'MAXIFS(Q1:Q11,P1:P11,"10")',
    'MINIFS(Q1:Q11,P1:P11,"10")', "DCOUNTA(R1:S12,1,U1:U2)", "DSUM(R1:S12,2,U1:U2)",
    "DAVERAGE(R1:S12,2,U1:U2)", "DCOUNTA(R1:S12,1,V1:V2)", "DSUM(R1:S12,2,W1:W2)",
    "DSUM(R1:S12,2,X1:X2)", "DGET(R1:S12,2,W1:W2)", "DGET(R1:S12,2,U1:U2)", "DCOUNT(R1:S12,2,U1:U2)",
    "DMAX(R1:S12,2,U1:U2)", "DMIN(R1:S12,2,U1:U2)", "DMAX(R1:S12,2,V1:V2)", "DMIN(R1:S12,2,V1:V2)",
    "DCOUNTA(R1:S12,1,Y1:Y2)", "DSUM(R1:S12,2,Y1:Y2)", "DSUM(R1:S12,2,Z1:Z2)", "DGET(R1:S12,2,Z1:Z2)")

# What each criteria rule selects, over the blocks AA to AU.
add("COUNTIF(AC1:AC5,NA())", 'COUNTIF(AC1:AC5,"#N/A")', 'COUNTIF(AC1:AC5,"#DIV/0!")', "COUNTIF(AC1:AC5,AC3)",
    'COUNTIF(AC1:AC5,"<>#N/A")',
    'COUNTIF(AB1:AB14,"<23")', 'COUNTIF(AB1:AB14,">=1")', 'SUMIF(AB1:AB14,"<23")', 'AVERAGEIF(AA1:AA7,">0")',
    "COUNTIF(AD1:AD6,AD2)", 'COUNTIF(AD1:AD6,"")',
    'SUMIF(AG1:AG4,"a",AH1:AH4)', 'SUMIF(AG1:AG4,"b",AH1:AH4)', 'SUMIF(AG1:AG4,"<>zz",AH1:AH4)',
    'MAXIFS(AH1:AH4,AG1:AG4,"a")',
    'COUNTIF(AB1:AB14,"<>")', 'COUNTIF(AA1:AA7,"<>1")', 'COUNTIF(AA1:AA7,"<>0")',
    'COUNTIF(AE1:AE5,"true")', 'COUNTIF(AE1:AE5,"<>TRUE")', 'COUNTIF(AE1:AE5,">FALSE")',
    'COUNTIF(AA1:AA7,"<>23")', 'COUNTIF(AB1:AB14,"<>23")', "COUNTIF(AA1:AA7,23)", 'COUNTIF(AA1:AA7,"23")',
    'COUNTIF(AF1:AF14,"<>*brown")', 'COUNTIF(AF1:AF14,"12*")', 'COUNTIF(AF1:AF14,"*")', 'COUNTIF(AF1:AF14,"<>*")',
    "DSUM(AJ1:AM7,1,AO1:AO2)", 'DSUM(AJ1:AM7,"1",AP1:AP2)',
    'DCOUNTA(AJ1:AM7,"City",AQ1:AQ2)', 'DCOUNTA(AJ1:AM7,"City",AR1:AR2)', 'DCOUNTA(AJ1:AM7,"City",AS1:AS2)',
    "DCOUNT(AJ1:AM1,1,AO1:AO2)", "DCOUNT(AJ1:AM7,0,AO1:AO2)", "DCOUNT(AJ1:AM7,5,AO1:AO2)",
    "DSUM(AJ1:AM7,TRUE,AO1:AO2)", "DCOUNT(AJ1:AM7,1,AT1:AT2)", "DGET(AJ1:AM7,3,AU1:AU2)", "DSUM(AJ1:AM7,3,AU1:AU2)")

# A criterion and its "<>" form split a range, numbers compared exactly; the
# database and criteria ranges written from any corner, or as one cell.
add("COUNTIF(AW1:AW4,0.3)", 'COUNTIF(AW1:AW4,"<>0.3")', 'SUMIF(AW1:AW4,"<>0.3",D1:D4)', 'SUMIF(AW1:AW4,"0.3",D1:D4)',
    "DSUM(AM7:AJ1,3,AU1:AU2)", "DSUM(AJ7:AM1,3,AU1:AU2)", "DSUM(AJ1:AM7,3,AU2:AU1)", "DGET(AM1:AJ7,3,AU2:AU1)",
    "DSUM(AJ1:AM7,2,AU1)", "DSUM(AJ1:AM7,2,AU1:AU1)")

for x in ["0", "0.5", "1", "-1", "2.5", "100", "-0.25", "3.14159"]:
    add(f"SIN({x})", f"COS({x})", f"TAN({x})", f"ATAN({x})", f"DEGREES({x})", f"RADIANS({x})",
        f"ABS({x})", f"EXP({x})", f"INT({x})", f"SIGN({x})", f"TRUNC({x})", f"ROUND({x},1)",
        f"ROUNDUP({x},0)", f"LOG10({x})", f"LN({x})", f"SQRT({x})")
add("ASIN(0.5)", "ACOS(0.5)", "ASIN(2)", "ATAN2(1,1)", "ATAN2(-1,0.5)", "ATAN2(0,0)",
    "POWER(2,10)", "POWER(2,0.5)", "POWER(0,-1)", "POWER(-8,1/3)",
    "ROUND(2.5,0)", "ROUND(-2.5,0)", "ROUND(1234.5678,-2)", "ROUND(3.14159,2.9)", "ROUND(1.005,2)",
    "ROUNDUP(-1.21,1)", "ROUNDUP(1234.1,-2)", "TRUNC(-1.99)", "TRUNC(1.99,1)", "TRUNC(-123.456,-1)",
    "FLOOR(7,2)", "FLOOR(7.5,0.5)", "FLOOR(-7.5,-2)", "FLOOR(5,-2)", "FLOOR(7,0)", "FLOOR(-7.5,2)",
    "CEILING(4.6,0.5)", "CEILING(4.1,0.5)", "CEILING(-4.1,-0.5)", "CEILING(7,0)", "CEILING(5,-2)",
    "FLOOR.MATH(7.5)", "CEILING.MATH(7.5)", "FLOOR.MATH(-7.5,2)", "CEILING.MATH(-7.5,2)",
    "MROUND(10,3)", "MROUND(-10,-3)", "MROUND(10,-3)", "MROUND(7.5,5)", "MROUND(5,0)",
    "QUOTIENT(-7,2)", "QUOTIENT(7,2)", "QUOTIENT(1,0)", "QUOTIENT(7.9,2.1)",
    "COMBIN(5,2)", "COMBIN(5.9,2.1)", "COMBIN(5,0)", "COMBIN(60,30)", "COMBIN(2,3)",
    "COMBIN(1000,998)", "PERMUT(5,2)", "PERMUT(5,0)", "PERMUT(-1,0)", "PERMUT(10,10)",
    "PRODUCT(D1:D4)", "PRODUCT(A1:A8)", "PRODUCT(2,\"3\")", "PRODUCT(C1:C8)", "PRODUCT(B1:B3,2)",
    "LOG(8,2)", "LOG(1000)", "LOG(10,1)", "LOG(0)", "LOG(100,10)",
    "MOD(-7,3)", "MOD(7,-3)", "MOD(7.5,2)", "MOD(10,5)", "PI()",
    "FACT(5)", "FACT(5.9)", "FACT(20)", "FACT(21)", "FACT(171)", "FACT(-1)", "FACT(0)",
    "GCD(12,18)", "GCD(12.9,18)", "GCD(0,0)", "GCD(D1:D8)", "GCD(-4,6)",
    "LCM(4,6)", "LCM(0,5)", "LCM(D1:D8)", "LCM(3,5,7)")

for r in ["D1:D8", "E1:E8", "F1:F8", "A1:A8", "D1:F8"]:
    add(f"COUNT({r})", f"COUNTA({r})", f"COUNTBLANK({r})", f"AVERAGE({r})", f"MEDIAN({r})",
        f"LARGE({r},2)", f"SMALL({r},2)", f"PERCENTILE({r},0.3)", f"VAR({r})", f"VARP({r})",
        f"STDEV({r})", f"STDEVP({r})", f"MODE.MULT({r})", f"SUBTOTAL(9,{r})", f"SUBTOTAL(1,{r})",
        f"AGGREGATE(12,6,{r})", f"AGGREGATE(14,6,{r},2)", f"AGGREGATE(15,6,{r},3)",
        f"SUMPRODUCT({r},{r})")
add("COUNT(B1:B8)", "COUNTA(B1:B8)", "SUMPRODUCT(B1:B8)", "AVERAGE(B1:B8)", "COUNTIF(G1:G2,TRUE)",
    "COUNTIF(G1:G2,\"TRUE\")", "SUMIF(G1:G2,TRUE,D1:D2)", "COUNT(G1:G2)", "SIGN(G1)", "SUMPRODUCT(G1:G2,D1:D2)",
    "COUNT(A1:A8,\"5\",TRUE)", "COUNTBLANK(C1:C8)", "COUNTBLANK(A1:A8)", "AVERAGE(1,2)",
    "LARGE(F1:F8,1.9)", "LARGE(F1:F8,0)", "LARGE(F1:F8,9)", "SMALL(F1:F8,8)",
    "MEDIAN(1,2,3,4)", "MEDIAN(1,3)", "PERCENTILE(F1:F8,0)", "PERCENTILE(F1:F8,1)",
    "PERCENTILE(F1:F8,1.5)", "PERCENTILE.INC(F1:F8,0.25)", "MODE.MULT(1,2,2,3,3)",
    "MODE.MULT(1.5,1.5,2)", "MODE.MULT(5,4)", "VAR(5)", "VARP(5)", "STDEV(2,4)", "VAR.S(1,2,3,4)",
    "VAR.P(1,2,3,4)", "STDEV.S(1,2,3,4)", "STDEV.P(1,2,3,4)",
    "CORREL(D1:D8,E1:E8)", "CORREL(D1:D8,F1:F8)", "CORREL(E1:E3,D1:D3)", "CORREL(A1:A8,D1:D8)",
    "COVARIANCE.P(D1:D8,F1:F8)", "COVARIANCE.S(D1:D8,F1:F8)", "COVAR(D1:D8,F1:F8)",
    "RANK(5,F1:F8)", "RANK(5,F1:F8,1)", "RANK(1,F1:F8)", "RANK(9,F1:F8,0)", "RANK(4,E1:E8)",
    "PERCENTRANK(F1:F8,4)", "PERCENTRANK(F1:F8,4,1)", "PERCENTRANK.INC(D1:D8,8)",
    "PERCENTRANK(D1:D8,128)", "PERCENTRANK(D1:D8,1)", "PERCENTRANK(D1:D8,3)",
    "SUBTOTAL(2,A1:F8)", "SUBTOTAL(3,A1:F8)", "SUBTOTAL(4,D1:F8)", "SUBTOTAL(5,D1:F8)",
    "SUBTOTAL(6,D1:D4)", "SUBTOTAL(109,D1:D8)", "SUBTOTAL(101,E1:E8)",
    "AGGREGATE(1,6,D1:D8)", "AGGREGATE(2,6,A1:F8)", "AGGREGATE(3,6,A1:F8)", "AGGREGATE(4,6,E1:E8)",
    "AGGREGATE(5,6,E1:E8)", "AGGREGATE(6,6,D1:D4)", "AGGREGATE(9,6,D1:D8)",
    "AGGREGATE(16,6,F1:F8,0.4)",
    "SUMPRODUCT(D1:D8,E1:E8)", "SUMPRODUCT(A1:A8,D1:D8)", "SUMPRODUCT(D1:D4,E1:E4,F1:F4)",
    "SUMPRODUCT(C1:C8)")

add("T.DIST(0,5,TRUE)", "T.DIST(1,5,TRUE)", "T.DIST(-1,5,TRUE)", "T.DIST(2,3,TRUE)",
    "T.DIST(0,1,FALSE)", "T.DIST(1.5,10,FALSE)", "T.DIST(1,0.5,TRUE)", "T.DIST(-2.5,4,TRUE)",
    "T.DIST(3,30,TRUE)", "NORM.DIST(0,0,1,FALSE)", "NORM.DIST(1,0,1,TRUE)", "NORM.DIST(1,0,0,TRUE)",
    "NORM.DIST(42,40,1.5,TRUE)", "NORM.DIST(42,40,1.5,FALSE)", "NORMDIST(-1,0,1,TRUE)",
    "NORM.INV(0.5,10,2)", "NORM.INV(0.975,0,1)", "NORM.INV(0.025,0,1)", "NORM.INV(0,0,1)",
    "NORM.INV(1,0,1)", "NORM.INV(0.5,0,-1)", "NORMINV(0.9,100,15)", "NORM.INV(0.001,0,1)",
    "T.DIST(1,2,TRUE)", "T.DIST(1,2.5,TRUE)", "T.DIST(-3,7.9,FALSE)", "T.DIST(1,1.5,TRUE)",
    "T.DIST(-12,200,TRUE)", "T.DIST(0.25,100000,TRUE)", "NORM.DIST(-30,0,1,TRUE)",
    "NORM.DIST(-9,1,0.5,FALSE)", "NORM.DIST(3.5,0,1,TRUE)", "NORM.INV(0.8,0,1)", "NORM.INV(0.999999,0,1)",
    "NORM.INV(0.5000001,0,1)", "NORMINV(0.0000001,3,2)")

add("AND()", "OR()", "AND(1,1)", "AND(1,0)", "OR(0,0)", "OR(0,1)", "AND(1,B4)", "OR(B4,1)",
    "NOT(0)", "NOT(1)", "NOT(\"\")", "XOR(1,1,1)", "XOR(1,1)", "XOR(0,0)",
    "IFS(0,1,1,2)", "IFS(1,\"a\",1,\"b\")", "IFS(0,1)", "ISNA(B4)", "ISNA(1/0)", "ISNA(A1)",
    "ROW(C7)", "ROW(B5:A1)", "CELL(\"col\",AA3)", "CELL(\"row\",C7)", "CELL(\"address\",C7)",
    "CELL(\"contents\",D2)", "CELL(\"type\",C1)", "CELL(\"type\",D1)", "CELL(\"type\",G1)")

# Aggregates over the edge-rich columns, also with their corners reversed:
# an error inside a range is the result unless the function exists to skip
# or count errors; dates count as their serials.
for r in ["K1:K8", "L1:L8", "M1:M8", "N1:N8", "K8:K1", "L8:L1", "K1:L8"]:
    add(f"SUM({r})", f"AVERAGE({r})", f"MIN({r})", f"MAX({r})", f"PRODUCT({r})", f"MEDIAN({r})",
        f"COUNT({r})", f"COUNTA({r})", f"COUNTBLANK({r})", f"LARGE({r},1)", f"SMALL({r},1)",
        f"STDEV({r})", f"VAR({r})", f"PERCENTILE({r},0.5)", f"SUMPRODUCT({r})",
        f"SUBTOTAL(9,{r})", f"SUBTOTAL(109,{r})", f"AGGREGATE(9,6,{r})", f"AGGREGATE(9,4,{r})",
        f"AGGREGATE(14,6,{r},1)", f"COUNTIF({r},\">2\")", f"SUMIF({r},\">2\")",
        f"AVERAGEIF({r},\"<>x\")", f"AND({r})", f"OR({r})", f"XOR({r})")
add("SUM(K1:K8,1)", "SUM(L1:L3)", "SUM(L1,L2)", "MAX(L1:L2)", "MIN(L1,L8)", "COUNT(L1,L2,\"x\")",
    "NPV(0.1,L1:L3)", "SUM(N1:N2)", "SUM(N1,N2)", "SUM(TRUE,\"2\",3)", "SUM(\"x\",1)",
    "SUMIF(D1:D8,\">2\",K1:K8)", "SUMIF(D1:D8,\">16\",K1:K8)",
    "SUMIFS(K1:K8,D1:D8,\">0\")", "SUMIFS(K1:K8,D1:D8,\">2\")", "AVERAGEIF(D1:D8,\"<4\",M1:M8)",
    "MAXIFS(K1:K8,D1:D8,\">2\")", "MINIFS(M1:M8,D1:D8,\">1\")", "COUNTIF(K1:K8,K2)",
    "COUNTIF(N1:N8,\"=\")", "COUNTIF(N1:N8,\"=abc\")", "COUNTIF(D1:D8,\"=8\")",
    "COUNTIF(N1:N8,\"\")", "COUNTIF(N1:N8,\"<>\")", "COUNTIF(L1:L8,\">45000\")",
    "COUNTIFS(K1:K8,\">1\",D1:D8,\"<100\")", "CORREL(K1:K8,D1:D8)", "CORREL(L1:L3,D1:D3)",
    "RANK(2,K1:K8)", "RANK(4,L1:L8)", "PERCENTRANK(M2:M3,5)", "MODE.MULT(K1:K8)",
    "K2+1", "-K2", "K5+1", "\"x\"+1", "L1+1", "K4+1", "N1+1", "N3*1", "N6*2", "-N6",
    "\"a\"<\"b\"", "N4>5", "K2=1", "M1=M1", "\"a\"&M1", "M1&\"a\"", "L1&\"\"", "N1&\"\"",
    "SQRT(K2)", "ACOS(-2)", "EXP(1000)", "LOG(-1)",
    "ROUND(K2,1)", "ABS(M1)", "INT(N4)", "SIGN(L1)", "MOD(5,0)", "MOD(L1,7)", "QUOTIENT(L1,7)",
    "POWER(K2,2)", "FACT(M4)", "COMBIN(M1,2)", "GCD(K1:K3)", "LCM(2,M1)",
    "IF(K2,1,2)", "IF(N3,1,2)", "IF(N4,1,2)", "IF(L1,1,2)", "IFS(K2,1,TRUE,2)", "IFS(FALSE,1)",
    "NOT(M1)", "NOT(N3)", "NOT(N4)", "AND(TRUE,K2)", "OR(FALSE,M1)", "XOR(K2,TRUE)",
    "AND(N3)", "OR(N4,TRUE)", "AND(FALSE,M1)", "OR(TRUE,M1)", "ISNA(M1)", "ISNA(K2)")

for fn in [1, 2, 3, 4, 5, 6, 9]:
    add(f"SUBTOTAL({fn},J20:J25)", f"SUBTOTAL({100 + fn},J20:J25)")
for opt in range(8):
    add(f"AGGREGATE(9,{opt},J20:J25)", f"AGGREGATE(14,{opt},J20:J25,2)", f"AGGREGATE(3,{opt},J20:J25)")
add("SUBTOTAL(109,J21)", "SUBTOTAL(109,J20:J25,J21)", "AGGREGATE(12,5,J20:J25)",
    "AGGREGATE(16,7,J20:J25,0.5)", "AGGREGATE(15,1,J20:J25,1)")

# Functions that need the "_xlfn." prefix in a package.
NEWER = ["T.DIST", "NORM.DIST", "NORM.INV", "MODE.MULT", "PERCENTILE.INC", "VAR.S", "VAR.P",
         "STDEV.S", "STDEV.P", "COVARIANCE.P", "COVARIANCE.S", "PERCENTRANK.INC", "FLOOR.MATH",
         "CEILING.MATH", "AGGREGATE", "XOR", "IFS", "MAXIFS", "MINIFS"]


def main():
    wb = openpyxl.Workbook()
    ws = wb.active
    put_columns(ws, DATA)
    for addr, v in HIDDEN_BLOCK.items():
        ws[addr] = v
    for row in HIDDEN_ROWS:
        ws.row_dimensions[row].hidden = True
    for i, f in enumerate(FORMULAS, start=1):
        ws.cell(row=i, column=FORMULA_COLUMN, value=prefix_newer(f, NEWER))
    rows = recalculated_rows(wb, "numeric")
    lines = [f"cell\t{addr}\t{encode(v)}" for addr, v in column_cells(DATA)]
    lines += [f"cell\t{addr}\t{encode(v)}" for addr, v in HIDDEN_BLOCK.items()]
    lines += [f"hidden\t{row}" for row in HIDDEN_ROWS]
    write_formula_results(OUT, "# Generated by numeric_functions.py: data cells, then formula and LibreOffice result.",
                          lines, FORMULAS, rows, FORMULA_COLUMN)
    print(f"{len(FORMULAS)} formulas written to {OUT}", file=sys.stderr)


if __name__ == "__main__":
    main()
