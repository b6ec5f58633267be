"""Answering workstation queries from the database: filtering by the search
keys, paging, and writing the result items."""

import fnmatch
import re
import xml.etree.ElementTree as ET

from .data import NAME_OF, SERIES_LEVEL

MAX_COUNT = 100
MAX_ROWS = 5000


def _int(text, default):
    try:
        return int((text or "").strip())
    except ValueError:
        return default


def _pattern(value):
    """DICOM-style wildcards ("*", "?") as a case-insensitive regular expression."""
    return re.compile(fnmatch.translate(value.lower()))


def _digits(text, width, fill):
    d = re.sub(r"[^0-9]", "", text or "")[:width]
    return d + fill * (width - len(d))


def matches(name, wanted, have):
    have = have or ""
    wanted = wanted.strip()
    if not wanted:
        return True
    if name in ("study_date", "series_date", "birth_date"):
        lo, sep, hi = wanted.partition("-")
        value = _digits(have, 14, "0")
        if not sep:
            return value.startswith(re.sub(r"[^0-9]", "", wanted))
        return (not lo or value >= _digits(lo, 14, "0")) and (not hi or value <= _digits(hi, 14, "9"))
    if name == "modalities":
        return any(m.lower() == wanted.lower() for m in have.split("\\"))
    if name == "patient_name":
        text = have.replace("^", " ").lower()
        want = wanted.replace("^", " ").lower()
        if "*" in want or "?" in want:
            return bool(_pattern(want).match(text))
        return want in text
    if "*" in wanted or "?" in wanted:
        return bool(_pattern(wanted).match(have.lower()))
    if name in ("accession", "sex"):
        return have.lower() == wanted.lower()
    return have == wanted


def parse(request):
    """(keys, offset, count): keys is a list of (group, element, value, search)."""
    keys = []
    for qe in request.findall("queryElement")[:64]:
        g, e = (qe.get("g") or "").strip(), (qe.get("e") or "").strip()
        if not g or not e:
            continue
        value = None if qe.get("isnull") == "Y" else (qe.text or "")
        keys.append((g, e, value, qe.get("issearch") == "Y"))
    offset = max(0, _int(request.get("offset"), 0))
    count = _int(request.get("count"), MAX_ROWS)
    count = max(0, min(count, MAX_COUNT if request.get("count") is not None else MAX_ROWS))
    return keys, offset, count


def answer(db, request):
    """The "queryResults" element for a "queryRequest"."""
    keys, offset, count = parse(request)
    series_level = any((g, e) in SERIES_LEVEL for g, e, _, _ in keys)
    rows = db.series_rows if series_level else db.study_rows
    for g, e, value, search in keys:
        name = NAME_OF.get((g, e))
        if search and value and name:
            rows = [r for r in rows if matches(name, value, r.get(name))]
    results = ET.Element("queryResults")
    for row in rows[offset:offset + count]:
        item = ET.SubElement(results, "resultItem")
        for g, e, _, _ in keys:
            name = NAME_OF.get((g, e))
            el = ET.SubElement(item, "resultElement", g=g, e=e)
            el.text = row.get(name, "") if name else ""
    return results
