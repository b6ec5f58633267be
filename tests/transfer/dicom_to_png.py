#!/usr/bin/python3
"""Turns the CT and MR test files shipped with pydicom into what a workstation
sends: a 16-bit grey PNG of the stored pixel values and their rescale.

Usage: dicom_to_png.py OUTPUT_DIR
Writes NAME.png and NAME.txt per file; the text file holds the lines
"dicom PATH", "slope S", "intercept I". Signed pixels are shifted into the
unsigned range and the intercept moved to match, so shown values are unchanged.
"""
import struct
import sys
import zlib
from pathlib import Path

import numpy
import pydicom
from pydicom.data import get_testdata_file

FILES = {"ct": "CT_small.dcm", "mr": "MR_small.dcm"}


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def grey16_png(pixels):
    height, width = pixels.shape
    header = struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0)
    rows = b"".join(b"\x00" + pixels[y].astype(">u2").tobytes() for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header)
            + png_chunk(b"IDAT", zlib.compress(rows, 9)) + png_chunk(b"IEND", b""))


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for name, file_name in FILES.items():
        path = get_testdata_file(file_name)
        dataset = pydicom.dcmread(path)
        stored = dataset.pixel_array.astype(numpy.int64)
        slope = float(dataset.get("RescaleSlope", 1.0))
        intercept = float(dataset.get("RescaleIntercept", 0.0))
        shift = 32768 if stored.min() < 0 else 0
        (out / f"{name}.png").write_bytes(grey16_png((stored + shift).astype(numpy.uint16)))
        (out / f"{name}.txt").write_text(
            f"dicom {path}\nslope {slope!r}\nintercept {intercept - shift * slope!r}\n")


if __name__ == "__main__":
    main()
