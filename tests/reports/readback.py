#!/usr/bin/python3
"""Independent readers for the export tests, printing JSON.

shp BASE [X Y ...]: a shapefile layer through pyshp (fields, shape type, shapes, records), its
          .cpg, and the EPSG code pyproj finds in its .prj.
csv FILE: the rows of a ';' separated file through the csv module (byte-order mark removed).
"""
import csv
import io
import json
import os
import sys

import shapefile
from pyproj import CRS, Transformer


def read_shp(base, points=()):
    out = {}
    with shapefile.Reader(base, encoding="utf-8") as r:
        out["shapeType"] = r.shapeType
        out["fields"] = [[f[0], f[1], f[2], f[3]] for f in r.fields[1:]]
        out["shapes"] = [[list(p) for p in s.points] for s in r.shapes()]
        out["parts"] = [list(s.parts) for s in r.shapes()]
        out["records"] = [list(rec) for rec in r.records()]
    prj = base + ".prj"
    if os.path.exists(prj):
        raw = open(prj, "rb").read()
        out["prjBom"] = raw.startswith(b"\xef\xbb\xbf")
        crs = CRS.from_wkt(raw.decode("utf-8").lstrip("\ufeff"))
        out["epsg"] = crs.to_epsg(min_confidence=20)
        # The oracle for coordinates: the given EPSG:3857 points in the .prj's system.
        t = Transformer.from_crs(CRS.from_epsg(3857), crs, always_xy=True)
        out["expected"] = [list(t.transform(x, y)) for x, y in points]
    cpg = base + ".cpg"
    out["cpg"] = open(cpg).read().strip() if os.path.exists(cpg) else None
    return out


def read_csv(path):
    text = open(path, "rb").read().decode("utf-8")
    if text.startswith("\ufeff"):
        text = text[1:]
    return [row for row in csv.reader(io.StringIO(text, newline=""), delimiter=";")]


def main(argv):
    if argv[1] == "shp":
        nums = [float(v) for v in argv[3:]]
        print(json.dumps(read_shp(argv[2], list(zip(nums[0::2], nums[1::2]))), ensure_ascii=False))
    elif argv[1] == "csv":
        print(json.dumps(read_csv(argv[2]), ensure_ascii=False))
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
