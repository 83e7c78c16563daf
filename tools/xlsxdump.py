#!/usr/bin/python3
"""Prints an XLSX workbook as JSON, read through openpyxl (an independent reader).

Per sheet: name, cells (type, value or formula, format), merged ranges, column widths,
row heights and images (anchor cell and size in pixels, read from the drawing XML).
With --table prints the first sheet as a plain text table instead.
Run it with Debian's /usr/bin/python3, which has python3-openpyxl.
"""
import json
import posixpath
import sys
import zipfile
import xml.etree.ElementTree as ET

import openpyxl

EMU_PER_PIXEL = 9525
NS = {
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
    "main": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
}


def color(c):
    if c is None or c.type != "rgb" or c.rgb in (None, "00000000"):
        return None
    return c.rgb


def cell_format(cell):
    f = {}
    if cell.font is not None:
        if cell.font.b:
            f["bold"] = True
        if cell.font.sz is not None:
            f["size"] = float(cell.font.sz)
    fill = cell.fill
    if fill is not None and fill.fill_type == "solid":
        f["fill"] = color(fill.fgColor)
    if cell.number_format and cell.number_format != "General":
        f["num"] = cell.number_format
    al = cell.alignment
    if al is not None:
        if al.horizontal:
            f["halign"] = al.horizontal
        if al.vertical:
            f["valign"] = al.vertical
        if al.wrap_text:
            f["wrap"] = True
        if al.textRotation:
            f["rotation"] = al.textRotation
    b = cell.border
    if b is not None and b.left is not None and b.left.style:
        f["border"] = b.left.style
    return f


def sheet_images(zf, sheet_index):
    """Anchors of the pictures of the n-th sheet (1-based file name order of the workbook)."""
    book = ET.fromstring(zf.read("xl/workbook.xml"))
    rels = ET.fromstring(zf.read("xl/_rels/workbook.xml.rels"))
    targets = {r.get("Id"): r.get("Target") for r in rels.findall("rel:Relationship", NS)}
    sheets = book.find("main:sheets", NS).findall("main:sheet", NS)
    rid = sheets[sheet_index].get("{%s}id" % NS["r"])
    sheet_path = posixpath.normpath(posixpath.join("xl", targets[rid]))
    rel_path = posixpath.join(posixpath.dirname(sheet_path), "_rels", posixpath.basename(sheet_path) + ".rels")
    if rel_path not in zf.namelist():
        return []
    images = []
    for r in ET.fromstring(zf.read(rel_path)).findall("rel:Relationship", NS):
        if not r.get("Type").endswith("/drawing"):
            continue
        drawing = posixpath.normpath(posixpath.join(posixpath.dirname(sheet_path), r.get("Target")))
        root = ET.fromstring(zf.read(drawing))
        for anchor in list(root):
            frm = anchor.find("xdr:from", NS)
            ext = anchor.find("xdr:ext", NS)
            if ext is None:
                ext = anchor.find(".//{http://schemas.openxmlformats.org/drawingml/2006/main}ext")
            images.append({
                "row": int(frm.find("xdr:row", NS).text),
                "col": int(frm.find("xdr:col", NS).text),
                "rowOff": int(frm.find("xdr:rowOff", NS).text),
                "colOff": int(frm.find("xdr:colOff", NS).text),
                "width": round(int(ext.get("cx")) / EMU_PER_PIXEL, 2),
                "height": round(int(ext.get("cy")) / EMU_PER_PIXEL, 2),
            })
    return images


def dump(path):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": []}
    with zipfile.ZipFile(path) as zf:
        for index, ws in enumerate(wb.worksheets):
            cells = {}
            for row in ws.iter_rows():
                for cell in row:
                    if cell.value is None and not cell.has_style:
                        continue
                    v = cell.value
                    if cell.data_type == "f":
                        t = "formula"
                    elif v is None:
                        t = "blank"
                    elif isinstance(v, (int, float)):
                        t = "number"
                    else:
                        t = "string"
                        v = str(v)
                    cells[cell.coordinate] = {"t": t, "v": v, "f": cell_format(cell)}
            out["sheets"].append({
                "name": ws.title,
                "cells": cells,
                "merges": sorted(str(r) for r in ws.merged_cells.ranges),
                "widths": {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},
                "heights": {str(k): d.height for k, d in ws.row_dimensions.items() if d.height is not None},
                "images": sheet_images(zf, index),
            })
    return out


def table(path):
    ws = openpyxl.load_workbook(path).worksheets[0]
    rows = [["" if c is None else str(c) for c in r] for r in ws.iter_rows(values_only=True)]
    if not rows:
        return ""
    widths = [max(len(r[i].replace("\n", " ")) for r in rows) for i in range(len(rows[0]))]
    lines = [" | ".join(v.replace("\n", " ").ljust(w) for v, w in zip(r, widths)).rstrip() for r in rows]
    return "%s\n%s" % (ws.title, "\n".join(lines))


def main(argv):
    args = [a for a in argv[1:] if a != "--table"]
    if len(args) != 1:
        sys.stderr.write("usage: xlsxdump.py [--table] FILE.xlsx\n")
        return 2
    if "--table" in argv:
        print(table(args[0]))
    else:
        json.dump(dump(args[0]), sys.stdout, ensure_ascii=False, indent=1, sort_keys=True)
        sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
