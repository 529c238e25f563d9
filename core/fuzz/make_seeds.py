#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs, one folder per target, into the folder given as the only
argument. The workbooks come from the import tests' own writers (core/tests/support/
make_import_files.py: openpyxl, odfpy and its BIFF12 writer), never from committed files; each is
also stored uncompressed, so that mutations can reach the parsers before the checksum stops them,
and taken apart into plain parts for the parts targets. LibreOffice's conversions are left out:
they take seconds each and add nothing a mutation does not find.
"""
import io
import re
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import make_import_files as m  # noqa: E402

CSV = {
    "binance.csv": "Date(UTC),Pair,Side,Price,Executed,Amount,Fee\n"
                   "2024-03-01 10:00:00,ADAUSDT,BUY,0.65,100ADA,65USDT,0.1ADA\n"
                   "2024-03-01 10:00:00,ADAUSDT,SELL,0.66,50ADA,33USDT,0.033USDT\n",
    "binance-time.csv": "\ufeffTime,Pair,Side,Price,Executed,Amount,Fee\r\n"
                        "2024-03-01 10:00:00,BTCUSDT,BUY,42000,0.5BTC,21000USDT,0\r\n\r\n",
    "binance-awkward.csv": "Time,Pair,Side,Price,Executed,Amount,Fee,\"x\"\r"
                           "2024-03-01 10:00:00,ADAUSDT,BUY,0.65,100ADA,65USDT,0.1ADA\r\r,,,,,,,\r"
                           "\"2024-03-01 10:00:00\",\"ADA\"\"USDT\",buy,\"0,65\",\"100\nADA\"x,65USDT,0\r\n"
                           "2024-03-01 10:00:00,ADAUSDT,BUY,0.65,100ADA,65USDT,0.1ADA\n"
                           "2024-02-30 10:00:00,\u00e4bcUSDT,\u017fell,1,1\u00c4bc,1usdt\n\"open,\n",
    "quoted.csv": 'a,"b, with comma","multi\nline","dou""bled"\rx,y"stray,"unterminated\n',
    "mapped.csv": "Trade ID,Time,Market,Type,Rate,Qty,Total,Fee,Fee Coin\n"
                  "1,03/01/2024 10:00:00,ETH/USDT,Bought,3000,1.5,4500,0.001,ETH\n"
                  "2,1709287200,ETH-USDT,s,3000,1.5ETH,4500USDT,0,\n"
                  "3,45292,ETH_USDT,long,,,,,\n",
    "ragged.csv": "Date,Coin,Amount Paid\n2024-01-01,ADA\n2024-01-02,ADA,1,2,3\n,,\n",
    "utf8.csv": "Zeit,Paar,Seite\n2024-01-01 00:00:00,\u00c4\u00df\u0661\u0662,kaufen\n",
}


# The parts the readers open; themes, styles and the like would only slow the fuzzer down.
READ_PARTS = re.compile(r"^(xl/workbook\.(xml|bin)|xl/_rels/.*|xl/sharedStrings\.(xml|bin)|xl/worksheets/[^/]*|content\.xml)$")


def stored(data):
    """The same archive with every part stored uncompressed, in the same order."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as src, zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as dst:
        for info in src.infolist():
            dst.writestr(info.filename, src.read(info.filename), zipfile.ZIP_STORED)
    return out.getvalue()


def as_parts(data):
    """The archive's parts in the parts targets' container: "@@@ <name>" lines, then the bytes."""
    chunks = []
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            if not READ_PARTS.match(info.filename):
                continue
            chunks.append(b"@@@ " + info.filename.encode() + b"\n" + z.read(info.filename))
    return b"\n".join(chunks)


def zip_of(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts:
            z.writestr(name, data)
    return out.getvalue()


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def main():
    out = sys.argv[1]
    work = os.path.join(out, "workbooks")
    os.makedirs(work, exist_ok=True)
    for name, text in CSV.items():
        write(os.path.join(out, "csv_fuzz"), name, text)

    m.cells_workbook(os.path.join(work, "cells.xlsx"))
    m.title_workbook(os.path.join(work, "title.xlsx"))
    m.dated_workbook(os.path.join(work, "dated.xlsx"))
    m.cells_ods(os.path.join(work, "cells.ods"))
    m.cells_xlsb(os.path.join(work, "cells.xlsb"))
    m.plain_xlsb(os.path.join(work, "plain.xlsb"))
    books = {}
    for name in sorted(os.listdir(work)):
        with open(os.path.join(work, name), "rb") as f:
            books[name] = f.read()
    # The flat ODS of the tests (repeats, a title row) as the content of a packed one.
    books["repeats.ods"] = zip_of([("mimetype", "application/vnd.oasis.opendocument.spreadsheet"),
                                   ("content.xml", m.FODS)])
    # Hostile shapes the fuzzer would take long to build: a document type, a far cell, repeats.
    books["doctype.xlsx"] = zip_of([
        ("xl/workbook.xml", '<?xml version="1.0"?><!DOCTYPE w [<!ENTITY e "x">]><workbook><sheets>'
                            '<sheet name="S" r:id="rId1" xmlns:r="r"/></sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" Type="t/worksheet" '
                                       'Target="worksheets/sheet1.xml"/></Relationships>'),
        ("xl/worksheets/sheet1.xml", '<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>a</t></is></c>'
                                     '<c r="XFD1048576"><v>1</v></c></row></sheetData></worksheet>')])
    # Shared strings with rich and phonetic runs, escapes, cells without a reference, every cell type.
    books["rich.xlsx"] = zip_of([
        ("xl/workbook.xml", '<workbook xmlns:r="r"><workbookPr date1904="1"/><sheets><sheet name="A" r:id="rId1"/>'
                            '</sheets></workbook>'),
        ("xl/_rels/workbook.xml.rels", '<Relationships><Relationship Id="rId1" Type="t/worksheet" '
                                       'Target="/xl/worksheets/a.xml"/><Relationship Id="rId2" '
                                       'Type="t/sharedStrings" Target="sharedStrings.xml"/></Relationships>'),
        ("xl/sharedStrings.xml", '<sst uniqueCount="3"><si><t>Time</t></si><si><r><t>Pa</t></r><r><t>ir</t></r>'
                                 '<rPh><t>x</t></rPh></si><si><t>a_x000D_b_x005F_x0041_</t></si></sst>'),
        ("xl/worksheets/a.xml", '<worksheet><sheetData><row><c t="s"><v>0</v></c><c t="s"><v>1</v></c>'
                                '<c t="s"><v>2</v></c></row><row r="3"><c t="d"><v>2024-01-05T12:00:00.5Z</v></c>'
                                '<c t="b"><v>1</v></c><c t="e"><v>#N/A</v></c><c t="str"><v> s </v></c>'
                                '<c r="F3" t="inlineStr"><is><r><t>in</t></r><t>line</t></is></c><c><v>1e-7</v></c>'
                                '</row></sheetData></worksheet>')])
    books["repeat.ods"] = zip_of([("content.xml", (
        '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet>'
        '<table:table table:name="T"><table:table-row table:number-rows-repeated="1000">'
        '<table:table-cell table:number-columns-repeated="300" office:value-type="string"><text:p>a<text:s text:c="5"/>b'
        '</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>'
        '</office:document-content>'))])

    forms = {"xlsx": (".xlsx", ".xlsm"), "xlsb": (".xlsb",), "ods": (".ods",)}
    for form, endings in forms.items():
        for name, data in books.items():
            if not name.endswith(endings):
                continue
            stem = name.rsplit(".", 1)[0]
            write(os.path.join(out, f"table_{form}_fuzz"), name, data)
            write(os.path.join(out, f"table_{form}_fuzz"), f"{stem}-stored{name[len(stem):]}", stored(data))
            write(os.path.join(out, f"parts_{form}_fuzz"), stem + ".parts", as_parts(data))


if __name__ == "__main__":
    main()
