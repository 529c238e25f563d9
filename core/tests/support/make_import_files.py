#!/usr/bin/env python3
"""Writes the workbooks the import tests read, into the folder given as the only argument.

    cells.xlsx, cells.xlsm  openpyxl: every kind of cell on the first sheet, a second sheet
    title.xlsx              openpyxl: a title, a blank row, a header and 40 rows, a blank column
    dated.xlsx              openpyxl: a title row above a header whose date cells are whole days
    cells.ods               odfpy: every value type, spaces, spans, paragraphs, a comment, repeats
    cells.xlsb              our own BIFF12 writer: every record kind the reader takes
    plain.xlsb              the same writer: texts and numbers LibreOffice also prints alike
    repeats.ods, repeats.xlsx   LibreOffice's own files, converted from repeats.fods
    plain.csv               LibreOffice's reading of plain.xlsb

LibreOffice runs three times (one conversion each), about 5 s apiece; nothing else is slow.
"""
import datetime
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

import openpyxl
from odf.office import Annotation
from odf.opendocument import OpenDocumentSpreadsheet
from odf.table import Table, TableCell, TableRow
from odf.text import LineBreak, P, S, Span


# ---- XLSX / XLSM (openpyxl)

def cells_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Trades"
    ws.append(["int", "neg", "tenth", "tiny", "noon", "yes", "no", "text", "error", "padded"])
    ws.append([42, -7, 0.1, 1e-7, datetime.datetime(2024, 1, 1, 12, 0), True, False, "plain", None, "  padded\u00a0"])
    ws["I2"] = "#N/A"
    ws["I2"].data_type = "e"
    ws.append([1, 2, 3, 4, 5, 6, 7, "x", "y", "z"])
    other = wb.create_sheet("Other")
    other.append(["never", "read"])
    wb.save(path)


def title_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "Trade history"
    ws.append([])
    # Row 3: the header; column B is blank throughout, "Note" has no data.
    for col, name in zip("ACDEFGHI", ["Time", "Pair", "Side", "Price", "Executed", "Amount", "Fee", "Note"]):
        ws[f"{col}3"] = name
    for r in range(4, 44):
        for col, value in zip("ACDEFGH", ["2024-01-05 10:00:00", "BTCUSDT", "BUY", 42000, "0.5BTC", "21000USDT", "0.0005BNB"]):
            ws[f"{col}{r}"] = value
    wb.save(path)


def dated_workbook(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.append(["Deposit history 2024"])
    ws.append(["Date", "Coin", "Amount"])
    ws.append([datetime.date(2024, 1, 1), "ADA", 100])
    ws.append([datetime.date(2024, 1, 2), "DOT", 2.5])
    for row in ws.iter_rows(min_row=3, max_col=1):
        row[0].number_format = "yyyy-mm-dd"
    wb.save(path)


# ---- ODS (odfpy)

def cell(value_type=None, text=None, repeat=None, **attrs):
    kwargs = dict(attrs)
    if value_type:
        kwargs["valuetype"] = value_type
    if repeat:
        kwargs["numbercolumnsrepeated"] = repeat
    c = TableCell(**kwargs)
    if text is not None:
        c.addElement(P(text=text))
    return c


def cells_ods(path):
    doc = OpenDocumentSpreadsheet()
    t = Table(name="Trades")
    head = TableRow()
    for name in ["float", "pct", "money", "date", "time", "bool", "text", "spaced", "lines", "commented"]:
        head.addElement(cell("string", name))
    t.addElement(head)
    row = TableRow()
    row.addElement(cell("float", "42", value="42"))
    row.addElement(cell("percentage", "50%", value="0.5"))
    row.addElement(cell("currency", "12.25 EUR", value="12.25", currency="EUR"))
    row.addElement(cell("date", "01/01/24", datevalue="2024-01-01T12:00:00"))
    row.addElement(cell("time", "12:00", timevalue="PT12H00M00S"))
    row.addElement(cell("boolean", "TRUE", booleanvalue="true"))
    row.addElement(cell("string", "plain"))
    spaced = TableCell(valuetype="string")
    p = P(text="a")
    p.addElement(S(c=3))
    span = Span(text="b")
    p.addElement(span)
    spaced.addElement(p)
    row.addElement(spaced)
    lines = TableCell(valuetype="string")
    lp = P(text="one")
    lp.addElement(LineBreak())
    lp.addText("two")
    lines.addElement(lp)
    lines.addElement(P(text="three"))
    row.addElement(lines)
    commented = TableCell(valuetype="string")
    note = Annotation()
    note.addElement(P(text="a comment"))
    commented.addElement(note)
    commented.addElement(P(text="value"))
    row.addElement(commented)
    t.addElement(row)
    # A value repeated across three cells, then on two rows; empty repeats that only move on.
    rep = TableRow(numberrowsrepeated=2)
    rep.addElement(cell("float", "7", value="7", repeat=3))
    rep.addElement(cell(repeat=1000))
    t.addElement(rep)
    empty = TableRow(numberrowsrepeated=1048000)
    empty.addElement(cell(repeat=16384))
    t.addElement(empty)
    doc.spreadsheet.addElement(t)
    other = Table(name="Other")
    orow = TableRow()
    orow.addElement(cell("string", "never"))
    other.addElement(orow)
    doc.spreadsheet.addElement(other)
    doc.save(path)


# ---- XLSB (BIFF12 records from the published layouts)

def varint(n, max_bytes):
    out = bytearray()
    for _ in range(max_bytes):
        b = n & 0x7F
        n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)
    raise ValueError("too large")


def record(rtype, payload=b""):
    return varint(rtype, 2) + varint(len(payload), 4) + payload


def wide(text):
    units = text.encode("utf-16-le")
    return struct.pack("<I", len(units) // 2) + units


def cell_head(col):
    return struct.pack("<II", col, 0)


def rk(value):
    if isinstance(value, int) and -(1 << 29) <= value < (1 << 29):
        return ((value << 2) | 2) & 0xFFFFFFFF
    scaled = value * 100
    if abs(scaled - round(scaled)) < 1e-9 and -(1 << 29) <= round(scaled) < (1 << 29):
        return ((int(round(scaled)) << 2) | 3) & 0xFFFFFFFF
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    if bits & 0x3FFFFFFFF:
        raise ValueError("not an RK number")
    return (bits >> 32) & 0xFFFFFFFC


ERRORS = {"#NULL!": 0x00, "#DIV/0!": 0x07, "#VALUE!": 0x0F, "#REF!": 0x17, "#NAME?": 0x1D, "#NUM!": 0x24,
          "#N/A": 0x2A, "#DATA!": 0x2B}


def sheet_bin(rows):
    """rows: {row index: [(col, kind, value)]}; kinds: rk, real, bool, err, st, isst, fnum, fstr, fbool, ferr, blank."""
    out = record(0x81) + record(0x91)
    for r in sorted(rows):
        cells = rows[r]
        cols = [c for c, _, _ in cells]
        out += record(0x00, struct.pack("<IIHHB", r, 0, 300, 0, 0) + struct.pack("<III", 1, min(cols), max(cols)))
        for col, kind, value in cells:
            head = cell_head(col)
            if kind == "rk":
                out += record(0x02, head + struct.pack("<I", rk(value)))
            elif kind == "real":
                out += record(0x05, head + struct.pack("<d", value))
            elif kind == "bool":
                out += record(0x04, head + bytes([1 if value else 0]))
            elif kind == "err":
                out += record(0x03, head + bytes([ERRORS[value]]))
            elif kind == "st":
                out += record(0x06, head + wide(value))
            elif kind == "isst":
                out += record(0x07, head + struct.pack("<I", value))
            elif kind == "blank":
                out += record(0x01, head)
            else:
                # A formula's cached value; the formula itself: an empty token stream.
                formula = struct.pack("<I", 0) + struct.pack("<I", 0)
                flags = struct.pack("<H", 0)
                if kind == "fnum":
                    out += record(0x09, head + struct.pack("<d", value) + flags + formula)
                elif kind == "fstr":
                    out += record(0x08, head + wide(value) + flags + formula)
                elif kind == "fbool":
                    out += record(0x0A, head + bytes([1 if value else 0]) + flags + formula)
                elif kind == "ferr":
                    out += record(0x0B, head + bytes([ERRORS[value]]) + flags + formula)
    return out + record(0x92) + record(0x82)


def write_xlsb(path, sheets, strings):
    """sheets: [(name, rows)]; strings: the shared strings."""
    wb = record(0x83) + record(0x8F)
    for i, (name, _) in enumerate(sheets):
        wb += record(0x9C, struct.pack("<II", 0, i + 1) + wide(f"rId{i + 1}") + wide(name))
    wb += record(0x90) + record(0x84)
    sst = record(0x9F, struct.pack("<II", len(strings), len(strings)))
    for s in strings:
        sst += record(0x13, b"\x00" + wide(s))
    sst += record(0xA0)
    rels = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">']
    for i in range(len(sheets)):
        rels.append(f'<Relationship Id="rId{i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                    f'relationships/worksheet" Target="worksheets/sheet{i + 1}.bin"/>')
    rels.append('<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                'sharedStrings" Target="sharedStrings.bin"/>')
    rels.append("</Relationships>")
    types = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">',
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
             '<Default Extension="xml" ContentType="application/xml"/>',
             '<Override PartName="/xl/workbook.bin" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/>',
             '<Override PartName="/xl/sharedStrings.bin" ContentType="application/vnd.ms-excel.sharedStrings"/>']
    for i in range(len(sheets)):
        types.append(f'<Override PartName="/xl/worksheets/sheet{i + 1}.bin" ContentType="application/vnd.ms-excel.worksheet"/>')
    types.append("</Types>")
    root_rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                 '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
                 'officeDocument" Target="xl/workbook.bin"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "".join(types))
        z.writestr("_rels/.rels", root_rels)
        z.writestr("xl/workbook.bin", wb)
        z.writestr("xl/_rels/workbook.bin.rels", "".join(rels))
        z.writestr("xl/sharedStrings.bin", sst)
        for i, (_, rows) in enumerate(sheets):
            z.writestr(f"xl/worksheets/sheet{i + 1}.bin", sheet_bin(rows))


def cells_xlsb(path):
    strings = ["shared", "Trades"]
    rows = {
        0: [(0, "isst", 1), (1, "st", "int"), (2, "st", "x100"), (3, "st", "float"), (4, "st", "real")],
        1: [(0, "rk", 42), (1, "rk", -7), (2, "rk", 12.25), (3, "rk", 0.5), (4, "real", 1e-7),
            (5, "real", 45292.5), (6, "bool", True), (7, "bool", False), (8, "err", "#DIV/0!"), (9, "err", "#DATA!"),
            (10, "isst", 0), (11, "st", "  inline\u00e9 \u2603 \U0001F600 "), (12, "blank", None)],
        2: [(0, "fnum", 3.5), (1, "fstr", "formula text"), (2, "fbool", True), (3, "ferr", "#N/A"),
            (4, "err", "#NULL!"), (5, "err", "#VALUE!"), (6, "err", "#REF!"), (7, "err", "#NAME?"), (8, "err", "#NUM!")],
    }
    write_xlsb(path, [("Trades", rows), ("Other", {0: [(0, "st", "never")]})], strings)


def plain_xlsb(path):
    strings = ["Coin", "Amount", "Note", "ADA", "DOT"]
    rows = {0: [(0, "isst", 0), (1, "isst", 1), (2, "isst", 2)],
            1: [(0, "isst", 3), (1, "rk", 100), (2, "st", "first")],
            2: [(0, "isst", 4), (1, "rk", 2.5), (2, "st", "second, quoted")],
            4: [(0, "st", "BTC"), (1, "real", 0.125)],
            5: [(1, "rk", -3)]}
    write_xlsb(path, [("Plain", rows)], strings)


# ---- a flat ODS for LibreOffice to turn into its own ODS and XLSX

FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet>
  <table:table table:name="Export">
   <table:table-row><table:table-cell office:value-type="string"><text:p>Binance export</text:p></table:table-cell></table:table-row>
   <table:table-row><table:table-cell/></table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>Time</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Coin</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Amount</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Status</text:p></table:table-cell>
   </table:table-row>
   <table:table-row table:number-rows-repeated="3">
    <table:table-cell office:value-type="string"><text:p>2024-01-05 10:00:00</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>ADA</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="100.5"><text:p>100.5</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>done</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>2024-01-06 11:00:00</text:p></table:table-cell>
    <table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"><text:p>7</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>done</text:p></table:table-cell>
   </table:table-row>
  </table:table>
 </office:spreadsheet></office:body>
</office:document>
"""


def soffice(args, cwd, profile):
    env = dict(os.environ, HOME=profile)
    cmd = ["soffice", f"-env:UserInstallation=file://{profile}/lo", "--headless", "--norestore"] + args
    subprocess.run(cmd, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=180)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cells_workbook(os.path.join(out, "cells.xlsx"))
    shutil.copy(os.path.join(out, "cells.xlsx"), os.path.join(out, "cells.xlsm"))
    title_workbook(os.path.join(out, "title.xlsx"))
    dated_workbook(os.path.join(out, "dated.xlsx"))
    cells_ods(os.path.join(out, "cells.ods"))
    cells_xlsb(os.path.join(out, "cells.xlsb"))
    plain_xlsb(os.path.join(out, "plain.xlsb"))
    with open(os.path.join(out, "repeats.fods"), "w", encoding="utf-8") as f:
        f.write(FODS)
    with tempfile.TemporaryDirectory() as profile:
        soffice(["--convert-to", "ods", "--outdir", out, "repeats.fods"], out, profile)
        soffice(["--convert-to", "xlsx", "--outdir", out, "repeats.fods"], out, profile)
        soffice(["--convert-to", "csv", "--outdir", out, "plain.xlsb"], out, profile)
    for name in ["repeats.ods", "repeats.xlsx", "plain.csv"]:
        if not os.path.exists(os.path.join(out, name)):
            sys.exit(f"LibreOffice did not write {name}")


if __name__ == "__main__":
    main()
