"""Builds lookup_functions.tsv: the results LibreOffice (headless) computes
for the formulas of CASES (lookup, reference and information functions) over
the cells of DATA. The C++ test functions_libreoffice_lookup_test.cpp
evaluates the same formulas over the same cells and compares; intended
differences are listed with their reasons in lookup_functions_differences.tsv.

Run by hand when the cases change (needs soffice and openpyxl):

    .venv/bin/python tests/data/libreoffice_reference/lookup_functions.py

The workbook is written with openpyxl without cached values, converted by
soffice (which calculates every formula on load), and read back. Functions
newer than the installed office version answer #NAME? there and are not
listed: their behaviour is covered by the C++ tests of each family.

LET is such a function (the installed version has none). Its cases are
listed all the same: the office suite computes each with its names written
out, every name replaced by its value expression where it is used (each value
seeing the names bound before it), which is what a LET name must behave as:
a name bound to a reference as that reference written in its place. The case
line holds the LET formula, which the C++ test evaluates.

lookup_functions.tsv lines (tab-separated):
    cell  <A1>  <kind>  <value>           kind: n number, s text, b boolean, e error
    case  <formula>  <rows>x<cols>  <value>|<value>|...   (row by row)
where each value is "n:<number>", "s:<text>", "b:TRUE", "e:#N/A" or "empty".
"""

import os
import re
import sys

import openpyxl
from openpyxl.worksheet.formula import ArrayFormula

from reference_workbook import prefix_newer, put_value, recalculated_sheet

HERE = os.path.dirname(os.path.abspath(__file__))

# The sheet every formula reads.
DATA = {
    # unsorted numbers, texts, sorted numbers and their names
    "A1": 1, "A2": 9, "A3": 3, "A4": 7, "A5": 5,
    "B1": "a", "B2": "b", "B3": "c", "B4": "d", "B5": "e",
    "C1": 10, "C2": 20, "C3": 30, "C4": 40, "C5": 50,
    "D1": "ten", "D2": "twenty", "D3": "thirty", "D4": "forty", "D5": "fifty",
    # mixed kinds; E2 is left empty
    "E1": "x", "E3": True, "E4": 2.5, "E5": "B",
    # an error value, an empty text, a numeric text, a negative and a fraction
    "F1": ("e", "#N/A"), "F2": "", "F3": "12", "F4": -4, "F5": 0.25,
    # case variants and repeats
    "G1": "B", "G2": "b", "G3": "A", "G4": "b", "G5": 3,
    # wildcard characters written in texts
    "H1": "abc", "H2": "a*c", "H3": "a~c",
    # tables with blank cells, clear of the formulas' columns J to N: a
    # bracket table with spare rows below it (R20:S29), blanks inside
    # (R31:S39), blanks at the top (T20:U25), one stored key (V20:W24),
    # none (V30:W34), descending keys with blanks (T31:T38), a row with
    # blanks before, between and after its keys (R42:V43)
    "R20": 0, "R21": 50, "R22": 70, "R23": 90, "S20": "F", "S21": "C", "S22": "B", "S23": "A",
    "R31": 10, "R32": 20, "R33": 30, "R35": 50, "R36": 60, "R38": 80, "R39": 90,
    "S31": "r10", "S32": "r20", "S33": "r30", "S35": "r50", "S36": "r60", "S38": "r80", "S39": "r90",
    "T23": 5, "T24": 15, "T25": 25, "U23": "t5", "U24": "t15", "U25": "t25",
    "V22": 7, "W22": "seven",
    "T31": 90, "T33": 70, "T34": 50, "T37": 10,
    "S42": 5, "U42": 15, "R43": "c1", "S43": "c5", "T43": "cx", "U43": "c15", "V43": "cy",
}

# (formula, rows, cols): the array formula covers rows x cols cells; a plain
# formula is 1 x 1.
CASES = [
    # LOOKUP
    ("LOOKUP(5,C1:C5)", 1, 1), ("LOOKUP(25,C1:C5,D1:D5)", 1, 1), ("LOOKUP(50,C1:C5,D1:D5)", 1, 1),
    ("LOOKUP(1000,C1:C5,D1:D5)", 1, 1), ("LOOKUP(9,C1:C5)", 1, 1), ("LOOKUP(10,C1:C5)", 1, 1),
    ("LOOKUP(30,C1:C5,B1:B5)", 1, 1), ("LOOKUP(5,A1:A5)", 1, 1), ("LOOKUP(0,C1:C5)", 1, 1),
    ("LOOKUP(\"c\",B1:B5)", 1, 1), ("LOOKUP(35,C1:C5,D1:D2)", 1, 1),
    ("LOOKUP(25.5,C1:C5,A1:A5)", 1, 1), ("LOOKUP(TRUE,C1:C5)", 1, 1),
    # MATCH
    ("MATCH(30,C1:C5,0)", 1, 1), ("MATCH(35,C1:C5)", 1, 1), ("MATCH(35,C1:C5,1)", 1, 1),
    ("MATCH(5,C1:C5)", 1, 1), ("MATCH(50,C1:C5)", 1, 1), ("MATCH(500,C1:C5)", 1, 1),
    ("MATCH(\"c\",B1:B5,0)", 1, 1), ("MATCH(\"C\",B1:B5,0)", 1, 1), ("MATCH(\"z\",B1:B5,0)", 1, 1),
    ("MATCH(7,A1:A5,0)", 1, 1), ("MATCH(8,A1:A5,0)", 1, 1), ("MATCH(3,A1:A5,0.5)", 1, 1),
    ("MATCH(30,C1:C5,-1)", 1, 1), ("MATCH(2.5,E1:E5,0)", 1, 1), ("MATCH(TRUE,E1:E5,0)", 1, 1),
    ("MATCH(\"b\",G1:G5,0)", 1, 1), ("MATCH(3,G1:G5,0)", 1, 1), ("MATCH(\"12\",F1:F5,0)", 1, 1),
    ("MATCH(12,F1:F5,0)", 1, 1), ("MATCH(-4,F1:F5,0)", 1, 1), ("MATCH(0.25,F1:F5,0)", 1, 1),
    ("MATCH(30,C1:E1,0)", 1, 1), ("MATCH(10,C1:E1,0)", 1, 1), ("MATCH(\"c\",B1:B5)", 1, 1),
    ("MATCH(A3,A1:A5,0)", 1, 1), ("MATCH(C4,C1:C5,0)", 1, 1), ("MATCH(20,C1:C5,0)+1", 1, 1),
    # exact matching with wildcards
    ("MATCH(\"t*\",D1:D5,0)", 1, 1), ("MATCH(\"*y\",D1:D5,0)", 1, 1), ("MATCH(\"F?FTY\",D1:D5,0)", 1, 1),
    ("MATCH(\"?\",B1:B5,0)", 1, 1), ("MATCH(\"z*\",B1:B5,0)", 1, 1), ("MATCH(\"*\",A1:A5,0)", 1, 1),
    ("MATCH(\"*\",E1:E5,0)", 1, 1), ("MATCH(\"*\",F1:F5,0)", 1, 1), ("MATCH(\"1*\",F1:F5,0)", 1, 1),
    ("MATCH(\"1*\",C1:C5,0)", 1, 1), ("MATCH(\"a~*c\",H1:H3,0)", 1, 1), ("MATCH(\"a?c\",H1:H3,0)", 1, 1),
    ("MATCH(\"a~?c\",H1:H3,0)", 1, 1), ("MATCH(\"a~~c\",H1:H3,0)", 1, 1), ("MATCH(\"a~c\",H1:H3,0)", 1, 1),
    ("MATCH(\"*~**\",H1:H3,0)", 1, 1),
    ("VLOOKUP(\"c*\",B1:D5,2,FALSE)", 1, 1), ("VLOOKUP(\"T*\",D1:D5,1,FALSE)", 1, 1),
    ("VLOOKUP(\"*ir*\",D1:D5,1,0)", 1, 1), ("VLOOKUP(\"q*\",D1:D5,1,FALSE)", 1, 1),
    ("HLOOKUP(\"t*\",A1:E2,2,FALSE)", 1, 1), ("HLOOKUP(\"?\",A1:E2,2,FALSE)", 1, 1),
    ("INDEX(C1:C5,MATCH(\"f*\",D1:D5,0))", 1, 1), ("COUNTIF(D1:D5,\"t*\")", 1, 1),
    # approximate matching of texts
    ("LOOKUP(\"cz\",B1:B5,D1:D5)", 1, 1), ("LOOKUP(\"A\",B1:B5)", 1, 1), ("LOOKUP(\"zz\",B1:B5,C1:C5)", 1, 1),
    ("MATCH(\"bb\",B1:B5)", 1, 1), ("MATCH(\"C\",B1:B5,1)", 1, 1), ("MATCH(\"0\",B1:B5)", 1, 1),
    ("VLOOKUP(\"c\",B1:D5,2)", 1, 1), ("VLOOKUP(\"dd\",B1:D5,3)", 1, 1), ("VLOOKUP(\"E\",B1:D5,3,TRUE)", 1, 1),
    ("VLOOKUP(\"0\",B1:D5,3)", 1, 1), ("HLOOKUP(\"twentyfive\",D1:D5,1)", 1, 1),
    # VLOOKUP
    ("VLOOKUP(30,C1:D5,2,FALSE)", 1, 1), ("VLOOKUP(35,C1:D5,2)", 1, 1), ("VLOOKUP(35,C1:D5,2,TRUE)", 1, 1),
    ("VLOOKUP(5,C1:D5,2)", 1, 1), ("VLOOKUP(1000,C1:D5,2)", 1, 1), ("VLOOKUP(35,C1:D5,2,FALSE)", 1, 1),
    ("VLOOKUP(30,C1:D5,1,FALSE)", 1, 1), ("VLOOKUP(30,C1:D5,3,FALSE)", 1, 1), ("VLOOKUP(30,C1:D5,0,FALSE)", 1, 1),
    ("VLOOKUP(\"c\",B1:D5,2,FALSE)", 1, 1), ("VLOOKUP(\"C\",B1:D5,3,FALSE)", 1, 1),
    ("VLOOKUP(\"z\",B1:D5,2,FALSE)", 1, 1), ("VLOOKUP(9,A1:B5,2,FALSE)", 1, 1), ("VLOOKUP(9,A1:D5,4,0)", 1, 1),
    ("VLOOKUP(50,C1:D5,2,1)", 1, 1), ("VLOOKUP(10,C1:D5,2)", 1, 1), ("VLOOKUP(30,C1:D5,2.9,FALSE)", 1, 1),
    ("VLOOKUP(30,C1:D5,2,0)", 1, 1), ("VLOOKUP(2.5,E1:F5,1,FALSE)", 1, 1), ("VLOOKUP(TRUE,E1:F5,1,FALSE)", 1, 1),
    ("VLOOKUP(\"x\",E1:F5,2,FALSE)", 1, 1), ("VLOOKUP(\"b\",G1:G5,1,FALSE)", 1, 1),
    ("VLOOKUP(-4,F1:G5,2,FALSE)", 1, 1), ("VLOOKUP(40,C1:D5,-1,FALSE)", 1, 1),
    # HLOOKUP
    ("HLOOKUP(\"c\",A1:E2,1,FALSE)", 1, 1), ("HLOOKUP(10,C1:D5,3,FALSE)", 1, 1), ("HLOOKUP(10,C1:D5,5,FALSE)", 1, 1),
    ("HLOOKUP(10,C1:D5,6,FALSE)", 1, 1), ("HLOOKUP(10,C1:D5,0,FALSE)", 1, 1), ("HLOOKUP(\"ten\",C1:D5,2,FALSE)", 1, 1),
    ("HLOOKUP(\"TEN\",C1:D5,4,FALSE)", 1, 1), ("HLOOKUP(11,C1:D5,2)", 1, 1), ("HLOOKUP(9,C1:D5,2)", 1, 1),
    ("HLOOKUP(1,A1:A5,2,FALSE)", 1, 1), ("HLOOKUP(1,A1:C5,3,FALSE)", 1, 1), ("HLOOKUP(\"x\",E1:G5,5,FALSE)", 1, 1),
    ("HLOOKUP(\"zz\",A1:E2,1,FALSE)", 1, 1), ("HLOOKUP(10,C1:D5,2,TRUE)", 1, 1),
    # INDEX
    ("INDEX(A1:D5,2,3)", 1, 1), ("INDEX(A1:D5,5,4)", 1, 1), ("INDEX(A1:D5,1,1)", 1, 1), ("INDEX(A1:A5,3)", 1, 1),
    ("INDEX(A1:D1,3)", 1, 1), ("INDEX(A1:D5,6,1)", 1, 1), ("INDEX(A1:D5,1,5)", 1, 1), ("INDEX(C1:C5,2.7)", 1, 1),
    ("INDEX(B2:D4,2,2)", 1, 1), ("INDEX(B2:D4,3,3)", 1, 1), ("INDEX(E1:E5,2)", 1, 1), ("INDEX(E1:E5,3)", 1, 1),
    ("INDEX(F1:F5,1)", 1, 1), ("INDEX(A1:D5,0,2)", 5, 1), ("INDEX(A1:D5,2,0)", 1, 4), ("INDEX(A1:A5,MATCH(40,C1:C5,0))", 1, 1),
    ("INDEX(D1:D5,MATCH(\"c\",B1:B5,0))", 1, 1), ("INDEX(A1:D5,4,2)&\"!\"", 1, 1), ("INDEX(C1:C5,5)*2", 1, 1),
    ("INDEX(A1:B2,2,2)", 1, 1),
    # CHOOSE
    ("CHOOSE(2,\"a\",\"b\",\"c\")", 1, 1), ("CHOOSE(3,10,20,30)", 1, 1), ("CHOOSE(1.9,\"p\",\"q\")", 1, 1),
    ("CHOOSE(2,A1,A2,A3)", 1, 1), ("CHOOSE(3,\"a\",\"b\")", 1, 1), ("CHOOSE(0,\"a\")", 1, 1),
    ("CHOOSE(1,\"a\",1/0)", 1, 1), ("CHOOSE(2,\"a\",1/0)", 1, 1), ("CHOOSE(TRUE,\"y\",\"n\")", 1, 1),
    ("CHOOSE(\"2\",\"a\",\"b\")", 1, 1), ("CHOOSE(2,TRUE,FALSE)", 1, 1), ("CHOOSE(1,E2)", 1, 1),
    # COLUMN
    ("COLUMN(C5)", 1, 1), ("COLUMN(A1)", 1, 1), ("COLUMN(D2:F9)", 1, 1), ("COLUMN(XFD1)", 1, 1),
    ("COLUMN(AA10)", 1, 1), ("COLUMN($B$2)", 1, 1),
    # OFFSET
    ("OFFSET(B2,1,1)", 1, 1), ("OFFSET(B2,-1,0)", 1, 1), ("OFFSET(B2,0,-1)", 1, 1), ("OFFSET(B2,-2,0)", 1, 1),
    ("OFFSET(B2,0,-2)", 1, 1), ("OFFSET(A1,4,3)", 1, 1), ("OFFSET(A1,0,0)", 1, 1), ("OFFSET(C3,2.9,0)", 1, 1),
    ("OFFSET(C3,-2,-2)", 1, 1), ("OFFSET(A1,10,10)", 1, 1), ("OFFSET(D5,-4,-3)", 1, 1), ("OFFSET(A1,1,0)*3", 1, 1),
    ("OFFSET(C1,MATCH(30,C1:C5,0)-1,1)", 1, 1),
    # the sheet ends at row 1,048,576 and column 16,384: a rectangle reaching past either is no reference
    ("OFFSET(A1,1048575,0)", 1, 1), ("OFFSET(A1,1048576,0)", 1, 1), ("OFFSET(A1,0,16383)", 1, 1),
    ("OFFSET(A1,0,16384)", 1, 1), ("OFFSET(A1,99999999999999999999,0)", 1, 1),
    ("SUM(OFFSET(A1,0,16383,1,1))", 1, 1), ("SUM(OFFSET(A1,0,16384,1,1))", 1, 1),
    ("SUM(OFFSET(A1,1048575,0,2,1))", 1, 1), ("SUM(OFFSET(A1,0,0,1048576,1))", 1, 1),
    ("SUM(OFFSET(A1,0,0,1048577,1))", 1, 1), ("SUM(OFFSET(A4,0,0,1,16384))", 1, 1),
    ("SUM(OFFSET(A4,0,1,1,16384))", 1, 1), ("ISERROR(OFFSET(A1,1048576,0))", 1, 1),
    ("IFERROR(OFFSET(A1,0,16384),\"off\")", 1, 1), ("INDEX(OFFSET(A1,0,0,1048577),1)", 1, 1),
    ("COUNTIF(OFFSET(A1,1048575,0,2),1)", 1, 1), ("MATCH(1,OFFSET(A1,0,0,1048577),0)", 1, 1),
    # ADDRESS
    ("ADDRESS(3,2)", 1, 1), ("ADDRESS(3,2,1)", 1, 1), ("ADDRESS(3,2,2)", 1, 1), ("ADDRESS(3,2,3)", 1, 1),
    ("ADDRESS(3,2,4)", 1, 1), ("ADDRESS(3,28,4)", 1, 1), ("ADDRESS(1,26)", 1, 1), ("ADDRESS(1,27)", 1, 1),
    ("ADDRESS(1,702)", 1, 1), ("ADDRESS(1,703)", 1, 1), ("ADDRESS(1048576,16384)", 1, 1),
    ("ADDRESS(3.7,2.2)", 1, 1), ("ADDRESS(0,1)", 1, 1), ("ADDRESS(1,0)", 1, 1), ("ADDRESS(10,10,2)", 1, 1),
    ("ADDRESS(A2,A3)", 1, 1), ("ADDRESS(\"4\",\"5\")", 1, 1),
    # INDIRECT
    ("INDIRECT(\"C3\")", 1, 1), ("INDIRECT(\"c3\")", 1, 1), ("INDIRECT(\"$D$2\")", 1, 1), ("INDIRECT(\"D$2\")", 1, 1),
    ("INDIRECT(\"B\"&A3)", 1, 1), ("INDIRECT(ADDRESS(4,3))", 1, 1), ("INDIRECT(\"E2\")", 1, 1),
    ("INDIRECT(\"Z99\")", 1, 1), ("INDIRECT(\"A\"&(1+1))", 1, 1),
    # TRANSPOSE
    ("TRANSPOSE(A1:B2)", 2, 2), ("TRANSPOSE(A1:A3)", 1, 3), ("TRANSPOSE(A1:C1)", 3, 1), ("TRANSPOSE(C2)", 1, 1),
    ("TRANSPOSE(B1:D2)", 3, 2), ("TRANSPOSE(E1:F3)", 2, 3),
    # IS functions
    ("ISTEXT(B1)", 1, 1), ("ISTEXT(A1)", 1, 1), ("ISTEXT(E2)", 1, 1), ("ISTEXT(F2)", 1, 1), ("ISTEXT(F3)", 1, 1),
    ("ISTEXT(F1)", 1, 1), ("ISTEXT(\"\")", 1, 1), ("ISTEXT(E3)", 1, 1),
    ("ISNUMBER(A1)", 1, 1), ("ISNUMBER(F3)", 1, 1), ("ISNUMBER(E3)", 1, 1), ("ISNUMBER(E2)", 1, 1),
    ("ISNUMBER(E4)", 1, 1), ("ISNUMBER(F1)", 1, 1), ("ISNUMBER(1/0)", 1, 1), ("ISNUMBER(\"1\")", 1, 1),
    ("ISLOGICAL(E3)", 1, 1), ("ISLOGICAL(1)", 1, 1), ("ISLOGICAL(TRUE)", 1, 1), ("ISLOGICAL(\"TRUE\")", 1, 1),
    ("ISLOGICAL(E2)", 1, 1), ("ISLOGICAL(1=1)", 1, 1),
    ("ISNONTEXT(B1)", 1, 1), ("ISNONTEXT(A1)", 1, 1), ("ISNONTEXT(E2)", 1, 1), ("ISNONTEXT(F1)", 1, 1),
    ("ISNONTEXT(F2)", 1, 1), ("ISNONTEXT(1/0)", 1, 1),
    ("ISBLANK(E2)", 1, 1), ("ISBLANK(F2)", 1, 1), ("ISBLANK(A1)", 1, 1), ("ISBLANK(Z50)", 1, 1),
    ("ISBLANK(\"\")", 1, 1), ("ISBLANK(0)", 1, 1),
    ("ISERROR(F1)", 1, 1), ("ISERROR(1/0)", 1, 1), ("ISERROR(A1)", 1, 1), ("ISERROR(E2)", 1, 1),
    ("ISERROR(MATCH(\"z\",B1:B5,0))", 1, 1), ("ISERROR(VLOOKUP(30,C1:D5,3,FALSE))", 1, 1),
    ("ISERR(F1)", 1, 1), ("ISERR(1/0)", 1, 1), ("ISERR(A1)", 1, 1),
    # IFERROR
    ("IFERROR(1/0,\"x\")", 1, 1), ("IFERROR(5,\"x\")", 1, 1), ("IFERROR(F1,0)", 1, 1), ("IFERROR(E2,1)", 1, 1),
    ("IFERROR(MATCH(\"z\",B1:B5,0),-1)", 1, 1), ("IFERROR(VLOOKUP(35,C1:D5,2,FALSE),\"none\")", 1, 1),
    ("IFERROR(\"\",1)", 1, 1), ("IFERROR(1/0,1/0)", 1, 1), ("IFERROR(INDEX(A1:B2,3,1),\"out\")", 1, 1),
    ("IFERROR(A1*2,0)", 1, 1), ("IFERROR(F1,F1)", 1, 1),
    # SWITCH
    ("SWITCH(2,1,\"a\",2,\"b\")", 1, 1), ("SWITCH(3,1,\"a\",2,\"b\",\"z\")", 1, 1), ("SWITCH(\"A\",\"a\",1,2)", 1, 1),
    ("SWITCH(1,\"1\",\"x\",\"y\")", 1, 1), ("SWITCH(1,1,\"a\",1/0,\"b\")", 1, 1), ("SWITCH(A3,9,\"nine\",3,\"three\")", 1, 1),
    ("SWITCH(B2,\"a\",1,\"b\",2,0)", 1, 1), ("SWITCH(E3,TRUE,\"t\",\"f\")", 1, 1), ("SWITCH(E2,0,\"zero\",\"other\")", 1, 1),
    ("SWITCH(E2,\"\",\"blank\",\"other\")", 1, 1), ("SWITCH(2.0,2,\"two\",\"no\")", 1, 1), ("SWITCH(F1,1,2,3)", 1, 1),
    ("SWITCH(4,1,\"a\",2,\"b\",3,\"c\",4,\"d\")", 1, 1),
    # TYPE
    ("TYPE(A1)", 1, 1), ("TYPE(B1)", 1, 1), ("TYPE(E3)", 1, 1), ("TYPE(F1)", 1, 1), ("TYPE(E2)", 1, 1),
    ("TYPE(F2)", 1, 1), ("TYPE(1/0)", 1, 1), ("TYPE(\"\")", 1, 1), ("TYPE(TRUE)", 1, 1), ("TYPE(E4)", 1, 1),
    ("TYPE(1+1)", 1, 1), ("TYPE(\"a\"&1)", 1, 1),
    # ERROR.TYPE
    ("ERROR.TYPE(F1)", 1, 1), ("ERROR.TYPE(1/0)", 1, 1), ("ERROR.TYPE(A1)", 1, 1), ("ERROR.TYPE(B1)", 1, 1),
    ("ERROR.TYPE(E2)", 1, 1), ("ERROR.TYPE(MATCH(\"z\",B1:B5,0))", 1, 1), ("ERROR.TYPE(VLOOKUP(1,C1:D5,0,FALSE))", 1, 1),
    ("ERROR.TYPE(INDEX(A1:B2,3,1))", 1, 1), ("ERROR.TYPE(OFFSET(A1,-1,0))", 1, 1), ("ERROR.TYPE(FOOBAR())", 1, 1),
    # combinations
    ("INDEX(D1:D5,MATCH(MAX(C1:C5),C1:C5,0))", 1, 1), ("VLOOKUP(MIN(C1:C5),C1:D5,2,FALSE)", 1, 1),
    ("SUM(INDEX(A1:D5,2,1),INDEX(A1:D5,3,3))", 1, 1), ("MATCH(MAX(A1:A5),A1:A5,0)", 1, 1),
    ("IFERROR(INDEX(B1:B5,MATCH(\"e\",B1:B5,0)),\"-\")", 1, 1), ("CHOOSE(MATCH(\"b\",B1:B5,0),\"one\",\"two\")", 1, 1),
    ("ISNUMBER(MATCH(7,A1:A5,0))", 1, 1), ("ISTEXT(INDEX(B1:B5,2))", 1, 1), ("TYPE(INDEX(A1:B5,1,2))", 1, 1),
    ("HLOOKUP(\"ten\",D1:D5,1,FALSE)", 1, 1), ("ADDRESS(MATCH(40,C1:C5,0),COLUMN(C1))", 1, 1),
    ("INDIRECT(ADDRESS(MATCH(\"d\",B1:B5,0),4))", 1, 1), ("OFFSET(A1,MATCH(9,A1:A5,0)-1,2)", 1, 1),
    ("LOOKUP(MAX(C1:C5),C1:C5,D1:D5)", 1, 1), ("SUM(TRANSPOSE(A1:A5))", 1, 1),
    ("IFERROR(SWITCH(5,1,\"a\"),\"none\")", 1, 1), ("ISERROR(SWITCH(5,1,\"a\"))", 1, 1),
    ("ERROR.TYPE(SWITCH(5,1,\"a\"))", 1, 1), ("SWITCH(MATCH(30,C1:C5,0),3,\"third\",\"other\")", 1, 1),
    # errors as arguments pass on; reversed corners read like ordered ones
    ("VLOOKUP(F1,C1:D5,2,FALSE)", 1, 1), ("MATCH(1/0,A1:A5,0)", 1, 1), ("LOOKUP(F1,C1:C5)", 1, 1),
    ("INDEX(F1:F5,1)+1", 1, 1), ("IFERROR(MATCH(F1,F1:F5,0),\"no\")", 1, 1), ("CHOOSE(F1,1,2)", 1, 1),
    ("OFFSET(F1,0,0)", 1, 1), ("INDIRECT(F1)", 1, 1), ("ADDRESS(F1,1)", 1, 1), ("INDEX(A1:D5,F1,1)", 1, 1),
    ("VLOOKUP(30,C1:D5,F1)", 1, 1), ("ISNUMBER(F1)", 1, 1), ("ISTEXT(F1)", 1, 1), ("ISBLANK(F1)", 1, 1),
    ("INDEX(A5:A1,2)", 1, 1), ("MATCH(3,A5:A1,0)", 1, 1), ("VLOOKUP(3,B5:A1,2,FALSE)", 1, 1),
    ("HLOOKUP(10,D5:C1,2,FALSE)", 1, 1), ("LOOKUP(25,C5:C1,D5:D1)", 1, 1),
    ("MATCH(\"b\",G5:G1,0)", 1, 1),
    # approximate matching passes over blank cells
    ("VLOOKUP(75,R20:S29,2)", 1, 1), ("MATCH(75,R20:R29)", 1, 1), ("LOOKUP(75,R20:R29,S20:S29)", 1, 1),
    ("VLOOKUP(1000,R20:S29,2)", 1, 1), ("VLOOKUP(-1,R20:S29,2)", 1, 1), ("MATCH(0,R20:R29,1)", 1, 1),
    ("VLOOKUP(55,R31:S39,2)", 1, 1), ("VLOOKUP(45,R31:S39,2,TRUE)", 1, 1), ("MATCH(55,R31:R39)", 1, 1),
    ("LOOKUP(55,R31:R39,S31:S39)", 1, 1), ("VLOOKUP(1000,R31:S39,2)", 1, 1),
    ("VLOOKUP(20,T20:U25,2)", 1, 1), ("VLOOKUP(4,T20:U25,2)", 1, 1), ("MATCH(100,T20:T25)", 1, 1),
    ("VLOOKUP(100,V20:W24,2)", 1, 1), ("VLOOKUP(6,V20:W24,2)", 1, 1), ("MATCH(8,V20:V24)", 1, 1),
    ("VLOOKUP(0,V30:W34,2)", 1, 1), ("MATCH(0,V30:V34)", 1, 1), ("LOOKUP(0,V30:V34)", 1, 1),
    ("HLOOKUP(0,V30:W34,1)", 1, 1),
    ("MATCH(60,T31:T38,-1)", 1, 1), ("MATCH(0,T31:T38,-1)", 1, 1), ("MATCH(95,T31:T38,-1)", 1, 1),
    ("HLOOKUP(10,R42:V43,2)", 1, 1), ("HLOOKUP(100,R42:V43,2)", 1, 1), ("MATCH(100,R42:V42)", 1, 1),
    ("HLOOKUP(4,R42:V43,2)", 1, 1),
    # an array's element made from a blank cell is no blank: it counts as 0
    ("MATCH(0,TRANSPOSE(T20:T25))", 1, 1), ("MATCH(2,TRANSPOSE(T20:T25))", 1, 1),
    # a range given back by OFFSET, INDEX, INDIRECT, CHOOSE or IF is read as a range
    ("INDEX(OFFSET(A1,0,0,5,4),2,3)", 1, 1), ("INDEX(OFFSET(B2,1,1,3,2),2,1)", 1, 1),
    ("INDEX(OFFSET(A1,0,0,3,2),2,2)", 1, 1), ("INDEX(INDEX(A1:D5,0,3),2)", 1, 1),
    ("MATCH(30,OFFSET(C1,0,0,5,1),0)", 1, 1), ("MATCH(\"c\",OFFSET(A1,0,1,5),0)", 1, 1),
    ("MATCH(7,INDIRECT(\"A1:A5\"),0)", 1, 1), ("MATCH(40,INDEX(A1:D5,0,3),0)", 1, 1),
    ("VLOOKUP(30,OFFSET(C1,0,0,5,2),2,FALSE)", 1, 1), ("HLOOKUP(\"ten\",OFFSET(A1,0,0,2,4),2,FALSE)", 1, 1),
    ("LOOKUP(25,OFFSET(C1,0,0,5),OFFSET(D1,0,0,5))", 1, 1), ("VLOOKUP(30,INDIRECT(\"C1:D5\"),2,FALSE)", 1, 1),
    ("SUM(OFFSET(C1,1,0,3))", 1, 1), ("SUMIF(OFFSET(C1,0,0,5),\">20\")", 1, 1),
    ("SUMIF(OFFSET(B1,0,0,5),\"c\",OFFSET(C1,0,0,5))", 1, 1),
    ("SUMIFS(OFFSET(C1,0,0,5),OFFSET(A1,0,0,5),\">3\")", 1, 1), ("COUNTIF(OFFSET(A1,0,0,5,3),\">5\")", 1, 1),
    ("COUNTIFS(OFFSET(A1,0,0,5),\">2\",OFFSET(C1,0,0,5),\"<50\")", 1, 1),
    ("AVERAGEIF(OFFSET(A1,0,0,5),\">4\",OFFSET(C1,0,0,5))", 1, 1),
    ("AVERAGEIFS(OFFSET(C1,0,0,5),OFFSET(A1,0,0,5),\">4\")", 1, 1),
    ("MAXIFS(OFFSET(C1,0,0,5),OFFSET(A1,0,0,5),\"<8\")", 1, 1), ("MINIFS(OFFSET(C1,0,0,5),OFFSET(A1,0,0,5),\">2\")", 1, 1),
    ("SUMPRODUCT(OFFSET(A1,0,0,3),OFFSET(C1,0,0,3))", 1, 1), ("SUMPRODUCT(INDEX(A1:D5,0,1),C1:C5)", 1, 1),
    ("ROW(OFFSET(A1,2,0))", 1, 1), ("COLUMN(OFFSET(A1,0,2))", 1, 1), ("CELL(\"address\",OFFSET(A1,2,1))", 1, 1),
    ("ROW(INDEX(A1:D5,4,2))", 1, 1), ("COLUMN(INDIRECT(\"C2\"))", 1, 1),
    ("COUNT(OFFSET(A1,0,0,5,3))", 1, 1), ("COUNTA(OFFSET(A1,0,0,5,2))", 1, 1), ("AVERAGE(OFFSET(A1,0,0,5))", 1, 1),
    ("MAX(OFFSET(C1,0,0,4))", 1, 1), ("LARGE(OFFSET(A1,0,0,5),2)", 1, 1), ("SUBTOTAL(9,OFFSET(C1,0,0,5))", 1, 1),
    ("SUM(INDEX(A1:D5,0,3))", 1, 1), ("SUM(INDEX(A1:D5,2,0))", 1, 1), ("SUM(INDIRECT(\"C1:C5\"))", 1, 1),
    ("SUM(CHOOSE(2,A1:A5,C1:C5))", 1, 1), ("SUM(IF(TRUE,A1:A5,C1:C5))", 1, 1), ("SUM(IF(FALSE,A1:A5,C1:C5))", 1, 1),
    ("SUM(OFFSET(OFFSET(A1,1,0),0,0,2,1))", 1, 1), ("SUM(OFFSET(INDEX(A1:D5,2,1),0,2,2))", 1, 1),
    ("SUM(OFFSET(A1,-1,0,2))", 1, 1), ("INDEX(OFFSET(A1,-1,0,2),1)", 1, 1), ("COUNTIF(INDEX(A1:D5,0,1),\">4\")", 1, 1),
    ("SUM(SWITCH(2,1,A1:A5,2,C1:C5))", 1, 1), ("SUM(IFERROR(OFFSET(A1,-1,0),C1:C5))", 1, 1),
    # an error in place of the range is the outcome
    ("MATCH(1,1/0,0)", 1, 1), ("COUNTIF(1/0,1)", 1, 1), ("SUMIF(OFFSET(A1,-1,0),1)", 1, 1),
    ("COUNTA(OFFSET(A1,-1,0))", 1, 1), ("COUNT(OFFSET(A1,-1,0))", 1, 1),
    # LET binds its names left to right: a value sees the names bound before it
    ("LET(x,1,y,x+1,y)", 1, 1), ("LET(a,2,b,a*3,c,b+a,c)", 1, 1), ("LET(r,C1:C5,s,SUM(r),s/COUNT(r))", 1, 1),
    ("LET(x,5,LET(x,1,y,x+1,y))", 1, 1), ("LET(x,5,y,LET(z,x+1,z*2),y)", 1, 1), ("LET(n,2,m,n*10,m)", 1, 1),
    ("LET(x,1,x,x+1,x*10)", 1, 1), ("LET(x,2,y,LET(x,x*10,x+1),x+y)", 1, 1),
    # a LET name bound to a reference is that reference
    ("LET(r,A5,ROW(r))", 1, 1), ("LET(r,C3,COLUMN(r))", 1, 1), ("LET(r,OFFSET(A1,2,0),ROW(r))", 1, 1),
    ("LET(r,A4,CELL(\"row\",r))", 1, 1), ("LET(r,C1:C5,INDEX(r,2))", 1, 1), ("LET(t,C1:D5,VLOOKUP(30,t,2,FALSE))", 1, 1),
    ("LET(r,C1:C5,SUM(OFFSET(r,1,0,2,1)))", 1, 1), ("LET(r,A1:A5,COUNTIF(r,\">4\"))", 1, 1),
    ("LET(r,A1:A5,s,C1:C5,SUMIF(r,\">4\",s))", 1, 1), ("LET(r,C1:C5,MATCH(40,r,0))", 1, 1),
    ("LET(t,A1:D5,MATCH(40,INDEX(t,0,3),0))", 1, 1), ("LET(r,INDIRECT(\"C2:C3\"),ROW(r)*100+SUM(r))", 1, 1),
    ("LET(r,CHOOSE(2,A1,C2),COLUMN(r)*100+r)", 1, 1), ("LET(r,IF(A1>0,C3),ROW(r))", 1, 1),
    ("LET(r,OFFSET(A1,-1,0),ROW(r))", 1, 1), ("LET(r,C1:C5,LET(q,r,INDEX(q,3)))", 1, 1),
    ("LET(r,C1:C5,SUBTOTAL(9,r))", 1, 1), ("LET(r,F1:F5,COUNT(r)+COUNTA(r)*10)", 1, 1),
    ("LET(r,F3,COUNT(r))", 1, 1), ("LET(r,F3&\"\",COUNT(r))", 1, 1), ("LET(r,A2,r*10)", 1, 1),
    ("LET(x,A1:A3,x)", 3, 1),
]


def let_args(text, open_paren):
    """The arguments of the call whose "(" is at `open_paren`, and the index
    just past its ")"."""
    args, depth, start, i, quoted = [], 0, open_paren + 1, open_paren, False
    while True:
        ch = text[i]
        if ch == '"':
            quoted = not quoted
        elif not quoted and ch == "(":
            depth += 1
        elif not quoted and ch == ")":
            depth -= 1
            if depth == 0:
                args.append(text[start:i])
                return args, i + 1
        elif not quoted and ch == "," and depth == 1:
            args.append(text[start:i])
            start = i + 1
        i += 1


def substituted(text, name, value):
    """`text` with every use of the name `name` (not a function, a cell, or
    inside a text) replaced by `value`."""
    pattern = re.compile(r"(?<![A-Za-z0-9_.$])" + re.escape(name) + r"(?![A-Za-z0-9_.(])", re.IGNORECASE)
    parts = text.split('"')
    parts[::2] = [pattern.sub(lambda m: value, part) for part in parts[::2]]
    return '"'.join(parts)


def is_operand(value):
    """Whether `value` is a reference, a name or one call: it needs no
    parentheses wherever it is written."""
    if re.fullmatch(r"\$?[A-Z]+\$?\d+(:\$?[A-Z]+\$?\d+)?|[A-Za-z_][A-Za-z0-9_.]*", value):
        return True
    call = re.match(r"[A-Z.]+\(", value)
    return call is not None and let_args(value, call.end() - 1)[1] == len(value)


def written_out(formula):
    """The formula with every LET replaced by its result, each name written
    out in its place; the innermost LET first, so that an inner name hides
    an outer one. A value that is no reference or call is put in parentheses."""
    while True:
        starts = [m.start() for m in re.finditer(r"(?<![A-Za-z0-9_.])LET\(", formula)]
        if not starts:
            return formula
        at = starts[-1]
        args, end = let_args(formula, at + 3)
        names, values, result = args[0:-1:2], args[1:-1:2], args[-1]
        for k, (name, value) in enumerate(zip(names, values)):
            if not is_operand(value):
                value = "(" + value + ")"
            for j in range(k + 1, len(values)):
                values[j] = substituted(values[j], name, value)
                if names[j].upper() == name.upper():
                    break
            else:
                result = substituted(result, name, value)
        formula = formula[:at] + "(" + result + ")" + formula[end:]

# Functions that need a prefix in the file so that the office suite reads them.
PREFIXED = ("SWITCH", "IFNA", "MAXIFS", "MINIFS")


def encode(value, data_type):
    if value is None:
        return "empty"
    if data_type == "e":
        return "e:" + str(value)
    if isinstance(value, bool):
        return "b:" + ("TRUE" if value else "FALSE")
    if isinstance(value, (int, float)):
        return "n:" + repr(float(value))
    return "s:" + str(value)


def main():
    wb = openpyxl.Workbook()
    ws = wb.active
    for ref, value in DATA.items():
        if value == "":
            ws[ref] = '=""'  # an empty text written as such would be left out
        else:
            put_value(ws, ref, value)
    # One case per block of rows, from column J on.
    row = 1
    placed = []
    for formula, rows, cols in CASES:
        text = prefix_newer(written_out(formula), PREFIXED)
        if rows == 1 and cols == 1:
            ws.cell(row=row, column=10, value=text)
        else:
            top_left = ws.cell(row=row, column=10).coordinate
            bottom_right = ws.cell(row=row + rows - 1, column=10 + cols - 1).coordinate
            ws[top_left] = ArrayFormula(f"{top_left}:{bottom_right}", text)
        placed.append((formula, row, rows, cols))
        row += rows
    result = recalculated_sheet(wb, "cases")
    lines = []
    for ref, value in DATA.items():
        if isinstance(value, tuple):
            lines.append(f"cell\t{ref}\te\t{value[1]}")
        elif isinstance(value, bool):
            lines.append(f"cell\t{ref}\tb\t{'TRUE' if value else 'FALSE'}")
        elif isinstance(value, (int, float)):
            lines.append(f"cell\t{ref}\tn\t{value!r}")
        else:
            lines.append(f"cell\t{ref}\ts\t{value}")
    for formula, top, rows, cols in placed:
        values = []
        for r in range(top, top + rows):
            for c in range(10, 10 + cols):
                cell = result.cell(row=r, column=c)
                values.append(encode(cell.value, cell.data_type))
        if "e:#NAME?" in values and "FOOBAR" not in formula:
            print("not known to the office suite, left out:", formula, file=sys.stderr)
            continue
        lines.append(f"case\t{formula}\t{rows}x{cols}\t{'|'.join(values)}")
    with open(os.path.join(HERE, "lookup_functions.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
