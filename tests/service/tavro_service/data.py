"""The workstations' patients, studies and series, and their encoded images.

Small series come from the DICOM test files that pydicom ships; the big ones
(a 300-slice CT, a two-series MR) are generated. Images are encoded on first
use and kept under the service folder's cache, so a start stays fast and a
second run reuses them."""

import io
import os
import threading
import warnings

import numpy as np
from PIL import Image

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    import pydicom
    from pydicom.data import get_testdata_file

# DICOM attributes by name: (group, element) as the wire writes them.
ATTR = {
    "patient_id": ("0x0010", "0x0020"), "patient_name": ("0x0010", "0x0010"),
    "sex": ("0x0010", "0x0040"), "birth_date": ("0x0010", "0x0030"),
    "study_uid": ("0x0020", "0x000d"), "study_date": ("0x0008", "0x0020"),
    "modalities": ("0x0008", "0x0061"), "study_description": ("0x0008", "0x1030"),
    "accession": ("0x0008", "0x0050"), "series_count": ("0x0020", "0x1206"),
    "series_uid": ("0x0020", "0x000e"), "series_date": ("0x0008", "0x0021"),
    "modality": ("0x0008", "0x0060"), "series_description": ("0x0008", "0x103e"),
    "image_count": ("0x0020", "0x1209"), "institution": ("0x0008", "0x0080"),
}
NAME_OF = {v: k for k, v in ATTR.items()}
SERIES_LEVEL = {ATTR[n] for n in ("series_uid", "series_date", "modality", "series_description",
                                  "image_count", "institution")}
UID_ROOT = "1.2.826.0.1.3680043.9.7433"
THUMBNAIL_SIZE = 100


class Series:
    def __init__(self, uid, date, modality, description, institution, source):
        self.uid, self.date, self.modality = uid, date, modality
        self.description, self.institution, self.source = description, institution, source

    @property
    def count(self):
        return self.source.count


class Study:
    def __init__(self, uid, date, description, accession, series):
        self.uid, self.date, self.description, self.accession, self.series = \
            uid, date, description, accession, series

    @property
    def modalities(self):
        seen = []
        for s in self.series:
            if s.modality not in seen:
                seen.append(s.modality)
        return "\\".join(seen)


class Patient:
    def __init__(self, pid, name, sex, birth, studies):
        self.pid, self.name, self.sex, self.birth, self.studies = pid, name, sex, birth, studies


# --- image sources -------------------------------------------------------

class Frame:
    """One image before encoding: pixels plus how they are to be shown."""

    def __init__(self, pixels, width, center, slope=1.0, intercept=0.0, fmt="png"):
        self.pixels, self.width, self.center = pixels, width, center
        self.slope, self.intercept, self.fmt = slope, intercept, fmt


def _dicom(name):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds = pydicom.dcmread(get_testdata_file(name))
        return ds, ds.pixel_array


def _as_unsigned16(pixels, slope, intercept):
    """Stored samples as 16-bit unsigned; a signed range is shifted and the
    intercept moved so shown values stay the same."""
    pixels = pixels.astype(np.int32)
    low = int(pixels.min())
    if low < 0:
        pixels = pixels - low
        intercept = intercept + low * slope
    return np.clip(pixels, 0, 65535).astype(np.uint16), intercept


def _window_of(ds, default):
    ww, wc = ds.get("WindowWidth"), ds.get("WindowCenter")
    if ww is None or wc is None:
        return default
    pick = lambda v: float(v[0]) if isinstance(v, pydicom.multival.MultiValue) else float(v)
    return pick(ww), pick(wc)


class DicomFile:
    """The pixels of one of pydicom's test files, `count` times (each copy
    shifted a little, so the images of a series differ)."""

    def __init__(self, name, count=1, default_window=(400.0, 40.0)):
        self.name, self.count, self.default_window = name, count, default_window

    def frame(self, index):
        ds, pixels = _dicom(self.name)
        if pixels.ndim == 3:
            return Frame(np.roll(pixels, index, axis=1).astype(np.uint8), 256.0, 128.0, fmt="rgb")
        slope = float(ds.get("RescaleSlope", 1) or 1)
        intercept = float(ds.get("RescaleIntercept", 0) or 0)
        if pixels.dtype == np.uint8:
            width, center = _window_of(ds, (256.0, 128.0))
            return Frame(np.roll(pixels, index, axis=0), width, center, slope, intercept, fmt="png8")
        width, center = _window_of(ds, self.default_window)
        stored, intercept = _as_unsigned16(np.roll(pixels, index, axis=0), slope, intercept)
        return Frame(stored, width, center, slope, intercept)


class CtPhantom:
    """A body-sized CT volume: air, body, lungs, spine and a varying organ."""

    def __init__(self, count, size=512):
        self.count, self.size = count, size

    def frame(self, index):
        n = self.size
        rng = np.random.default_rng(index)
        y, x = np.mgrid[0:n, 0:n].astype(np.float32) / n - 0.5
        z = index / max(1, self.count - 1)
        hu = np.full((n, n), -1000.0, np.float32)
        body = (x / 0.42) ** 2 + (y / 0.32) ** 2 < 1
        hu[body] = 40
        lung_r = 0.10 + 0.06 * np.sin(np.pi * z)
        for cx in (-0.17, 0.17):
            hu[((x - cx) / lung_r) ** 2 + ((y + 0.02) / (lung_r * 1.4)) ** 2 < 1] = -820
        hu[(x ** 2 + (y - 0.2) ** 2) < 0.045 ** 2] = 700
        hu[((x + 0.05) ** 2 + (y + 0.05 - 0.1 * z) ** 2) < (0.05 + 0.03 * z) ** 2] = 120
        hu += rng.normal(0, 12, (n, n)).astype(np.float32) * body
        stored = np.clip(hu + 1024, 0, 4095).astype(np.uint16)
        return Frame(stored, 400.0, 40.0, 1.0, -1024.0)


class MrPhantom:
    """A head-sized MR volume; `fmt` "jpeg" gives 8-bit pixels already levelled."""

    def __init__(self, count, size=256, fmt="png", contrast=1.0):
        self.count, self.size, self.fmt, self.contrast = count, size, fmt, contrast

    def frame(self, index):
        n = self.size
        y, x = np.mgrid[0:n, 0:n].astype(np.float32) / n - 0.5
        z = index / max(1, self.count - 1)
        r = 0.40 * np.sqrt(max(0.05, 1 - (2 * z - 1) ** 2))
        v = np.zeros((n, n), np.float32)
        head = (x / r) ** 2 + (y / (r * 1.2)) ** 2 < 1
        v[head] = 900 * self.contrast
        v[(x / (r * 0.8)) ** 2 + (y / (r * 1.0)) ** 2 < 1] = 600 + 500 * self.contrast
        v[((x / (r * 0.15)) ** 2 + (y / (r * 0.35)) ** 2) < 1] = 1800 * self.contrast
        v += np.random.default_rng(1000 + index).normal(0, 20, (n, n)).astype(np.float32) * head
        v = np.clip(v, 0, 4000)
        if self.fmt == "jpeg":
            lo, hi = 0.0, 2000.0
            return Frame(np.clip((v - lo) / (hi - lo) * 255, 0, 255).astype(np.uint8), 256.0, 128.0,
                         fmt="jpeg")
        return Frame(v.astype(np.uint16), 1600.0, 700.0)


# --- encoding ------------------------------------------------------------

def _to_8bit(frame):
    """The frame levelled to 8 bits with its own window (for thumbnails)."""
    if frame.pixels.dtype == np.uint8 and frame.fmt in ("rgb", "jpeg"):
        return frame.pixels
    shown = frame.pixels.astype(np.float64) * frame.slope + frame.intercept
    low = frame.center - 0.5 * frame.width
    return np.clip((shown - low) / max(1.0, frame.width) * 255.0, 0, 255).astype(np.uint8)


THUMBNAIL_META = dict(width=256.0, center=128.0, slope=1.0, intercept=0.0, leveled=True)


def frame_meta(frame):
    """The window, rescale and levelled flag sent with a full image."""
    if frame.fmt == "jpeg":
        return dict(width=frame.width, center=frame.center, slope=1.0, intercept=0.0, leveled=True)
    return dict(width=frame.width, center=frame.center, slope=frame.slope,
                intercept=frame.intercept, leveled=frame.fmt == "rgb")


def encode(frame, thumbnail):
    """Encoded file bytes and the values that go with them."""
    buf = io.BytesIO()
    if thumbnail:
        img = Image.fromarray(_to_8bit(frame))
        img.thumbnail((THUMBNAIL_SIZE, THUMBNAIL_SIZE))
        canvas = Image.new(img.mode, (THUMBNAIL_SIZE, THUMBNAIL_SIZE))
        canvas.paste(img, ((THUMBNAIL_SIZE - img.width) // 2, (THUMBNAIL_SIZE - img.height) // 2))
        canvas.save(buf, "PNG", compress_level=6)
        return buf.getvalue(), THUMBNAIL_META
    if frame.fmt == "jpeg":
        Image.fromarray(frame.pixels).save(buf, "JPEG", quality=90)
    else:
        Image.fromarray(frame.pixels).save(buf, "PNG", compress_level=1)
    return buf.getvalue(), frame_meta(frame)


class ImageStore:
    """Encoded images by series and index, cached as files."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def _path(self, series, index, thumbnail):
        return os.path.join(self.folder, series.uid, "%d-%s.%s" % (
            index, "t" if thumbnail else "f", "jpg" if series.source_fmt(thumbnail) == "jpeg" else "png"))

    def get(self, series, index, thumbnail):
        """(bytes, meta) or None for an index outside the series. Runs in a
        worker thread: encoding a big frame takes a few tens of ms."""
        if index < 0 or index >= series.count:
            return None
        path = self._path(series, index, thumbnail)
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read(), series.meta(thumbnail)
        frame = series.source.frame(index)
        data, meta = encode(frame, thumbnail)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tmp = "%s.%d.%d.tmp" % (path, os.getpid(), threading.get_ident())
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
        return data, meta


def _series_meta(series, thumbnail):
    # The values depend only on the source, so cached files need no side file.
    if thumbnail:
        return THUMBNAIL_META
    if not hasattr(series, "_meta"):
        series._meta = frame_meta(series.source.frame(0))
    return series._meta


Series.meta = _series_meta
Series.source_fmt = lambda self, thumbnail: "png" if thumbnail else getattr(self.source, "fmt", "png")


# --- the databases -------------------------------------------------------

_FIRST = ["JOHN", "JANE", "ANNA", "PETER", "MARIA", "LUCAS", "SOFIA", "DAVID", "EMMA", "NOAH", "LEA", "OMAR"]
_LAST = ["DOE", "ROE", "SMITH", "MUELLER", "ROSSI", "DUPONT", "SMITH", "NOVAK", "GARCIA", "SMITHSON", "BERG", "HALL"]


def _small_source(i):
    return [DicomFile("CT_small.dcm", 3 + i % 6), DicomFile("MR_small.dcm", 2 + i % 5),
            DicomFile("SC_rgb_dcmtk_+eb+cr.dcm", 1), DicomFile("image_dfl.dcm", 1)][i % 4]


_MODALITY = {"CT_small.dcm": "CT", "MR_small.dcm": "MR", "SC_rgb_dcmtk_+eb+cr.dcm": "OT", "image_dfl.dcm": "OT"}


def build(ws_index, institution):
    """The patients of one workstation. Workstation 0 holds the big series and
    enough studies for several pages; the others hold a small set."""
    uid = lambda *parts: ".".join([UID_ROOT, str(ws_index + 1)] + [str(p) for p in parts])
    patients = []

    def series(p, s, k, date, modality, description, source):
        return Series(uid(p, s, k), date, modality, description, institution, source)

    if ws_index == 0:
        patients.append(Patient("PID-1001", "DOE^JOHN", "M", "19600412", [
            Study(uid(1, 1), "202403141030", "CT Chest with contrast", "ACC-1001-1", [
                series(1, 1, 1, "202403141031", "CT", "Chest 1.0mm", CtPhantom(300)),
                series(1, 1, 2, "202403141030", "CT", "Scout", DicomFile("CT_small.dcm", 1)),
            ]),
            Study(uid(1, 2), "202311020915", "MR Brain", "ACC-1001-2", [
                series(1, 2, 1, "202311020916", "MR", "T1 axial", MrPhantom(24)),
                series(1, 2, 2, "202311020925", "MR", "T2 axial (JPEG)", MrPhantom(24, fmt="jpeg", contrast=1.3)),
            ]),
            Study(uid(1, 3), "201905200800", "CT Abdomen", "ACC-1001-3", [
                series(1, 3, 1, "201905200801", "CT", "Abdomen 5mm", DicomFile("CT_small.dcm", 10)),
            ]),
        ]))
        patients.append(Patient("PID-1002", "ROE^JANE", "F", "19751130", [
            Study(uid(2, 1), "202401050830", "MR Knee", "ACC-1002-1", [
                series(2, 1, 1, "202401050831", "MR", "PD sagittal", DicomFile("MR_small.dcm", 4)),
            ]),
            Study(uid(2, 2), "202212121200", "Photo", "ACC-1002-2", [
                series(2, 2, 1, "202212121201", "OT", "Colour photo", DicomFile("SC_rgb_dcmtk_+eb+cr.dcm", 1)),
            ]),
        ]))
        patients.append(Patient("PID-1003", "SMITH^ANNA", "F", "19820301", [
            Study(uid(3, 1), "202402291400", "Secondary capture", "ACC-1003-1", [
                series(3, 1, 1, "202402291401", "OT", "Grey 8-bit", DicomFile("image_dfl.dcm", 1)),
            ]),
        ]))
        first_filler, fillers = 4, 12
    else:
        first_filler, fillers = 1, 3

    for p in range(first_filler, first_filler + fillers):
        k = p + ws_index * 7
        studies = []
        for s in range(1, 2 + (k % 4)):
            src = _small_source(k + s)
            year = 2010 + (k * 3 + s * 5) % 14
            date = "%04d%02d%02d%02d%02d" % (year, 1 + (k + s) % 12, 1 + (k * s) % 28, 8 + s % 9, (k * 7) % 60)
            # Every third study date carries seconds, the long form a workstation may send.
            if (k + s) % 3 == 0:
                date += "%02d" % ((k + s) % 60)
            mod = _MODALITY[src.name]
            studies.append(Study(uid(p, s), date, "%s study %d" % (mod, s), "ACC-%d%03d-%d" % (ws_index + 1, p, s), [
                series(p, s, 1, date[:12], mod, "%s series" % mod, src),
            ]))
        studies.sort(key=lambda st: st.date, reverse=True)
        name = "%s^%s" % (_LAST[k % len(_LAST)], _FIRST[(k * 5) % len(_FIRST)])
        patients.append(Patient("PID-%d%03d" % (ws_index + 1, p), name, "MF"[k % 2],
                                "19%02d%02d%02d" % (40 + k % 50, 1 + k % 12, 1 + k % 28), studies))
    return patients


class Database:
    """Flat rows for the queries: one row per study (study level) or per series."""

    def __init__(self, patients):
        self.patients = patients
        self.series_by_uid = {}
        self.study_rows, self.series_rows = [], []
        for p in patients:
            for st in p.studies:
                base = {
                    "patient_id": p.pid, "patient_name": p.name, "sex": p.sex, "birth_date": p.birth,
                    "study_uid": st.uid, "study_date": st.date, "modalities": st.modalities,
                    "study_description": st.description, "accession": st.accession,
                    "series_count": str(len(st.series)),
                }
                self.study_rows.append(base)
                for se in st.series:
                    self.series_by_uid[se.uid] = se
                    row = dict(base)
                    row.update({"series_uid": se.uid, "series_date": se.date, "modality": se.modality,
                                "series_description": se.description, "image_count": str(se.count),
                                "institution": se.institution})
                    self.series_rows.append(row)
        # Newest studies first, as a workstation's worklist shows them.
        self.study_rows.sort(key=lambda r: (r["study_date"][:12], r["study_uid"]), reverse=True)

    def study_uids(self):
        return {r["study_uid"] for r in self.study_rows}
