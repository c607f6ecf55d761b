#!/usr/bin/python3
"""Prints a JSON description of a workbook as openpyxl reads it, for tests to compare.

{"date1904": bool, "active_sheet": name of the sheet the workbook opens on,
 "defined_names": [{"name", "value", "local_sheet_id" (or null), "hidden"}],
 "sheets": [{"name", "state", "type", "dimension" (as stored, or null),
             "cells": {"A1": {"type", "value", "number_format"?}},
             "tables": [{"name", "display_name", "id", "ref", "columns", "auto_filter"}],
             "auto_filter": ref or null}]}

Cell types are openpyxl's: "n" number, "s" text, "b" boolean, "d" date (value in ISO form),
"f" formula (value with its "="), "e" error, and "empty" for a cell that only carries a
format. "number_format" is there when it is not "General". Defined names come from the raw
workbook part, since openpyxl drops some (such as the filter database) while loading.
"""

import datetime
import json
import posixpath
import re
import sys
import warnings
import zipfile
import xml.etree.ElementTree as ElementTree

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
PACKAGE_RELATIONSHIPS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
OFFICE_DOCUMENT = (
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument"
)


def cell_value(value):
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, datetime.timedelta):
        return value.total_seconds()
    return value


def dump_cells(sheet):
    cells = {}
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is None and not cell.has_style:
                continue
            entry = {
                "type": "empty" if cell.value is None else cell.data_type,
                "value": cell_value(cell.value),
            }
            if cell.has_style and cell.number_format != "General":
                entry["number_format"] = cell.number_format
            cells[cell.coordinate] = entry
    return cells


def dump_tables(sheet):
    tables = []
    for table in sheet.tables.values():
        tables.append(
            {
                "name": table.name,
                "display_name": table.displayName,
                "id": table.id,
                "ref": table.ref,
                "columns": [column.name for column in table.tableColumns],
                "auto_filter": table.autoFilter.ref if table.autoFilter else None,
            }
        )
    return tables


def stored_dimensions(archive):
    """The <dimension ref> of each worksheet part, read from its first bytes."""
    dimensions = {}
    for name in archive.namelist():
        if name.startswith("xl/worksheets/") and name.endswith(".xml"):
            with archive.open(name) as part:
                head = part.read(4096).decode("utf-8", "replace")
            match = re.search(r"<(?:\w+:)?dimension\s+ref=\"([^\"]*)\"", head)
            dimensions[name] = match.group(1) if match else None
    return dimensions


def workbook_part_name(archive):
    root = ElementTree.fromstring(archive.read("_rels/.rels"))
    for relationship in root.iter("{%s}Relationship" % PACKAGE_RELATIONSHIPS_NS):
        if relationship.get("Type") == OFFICE_DOCUMENT:
            return relationship.get("Target").lstrip("/")
    raise ValueError("no office document relationship")


def defined_names(archive, workbook_part):
    root = ElementTree.fromstring(archive.read(workbook_part))
    names = []
    for name in root.iter("{%s}definedName" % MAIN_NS):
        local = name.get("localSheetId")
        names.append(
            {
                "name": name.get("name"),
                "value": name.text or "",
                "local_sheet_id": int(local) if local is not None else None,
                "hidden": name.get("hidden") in ("1", "true"),
            }
        )
    return names


def sheet_part_names(archive, workbook_part):
    """Maps each sheet name to its part, through the workbook's relationships."""
    root = ElementTree.fromstring(archive.read(workbook_part))
    folder, base = posixpath.split(workbook_part)
    rels = ElementTree.fromstring(archive.read(posixpath.join(folder, "_rels", base + ".rels")))
    targets = {}
    for relationship in rels.iter("{%s}Relationship" % PACKAGE_RELATIONSHIPS_NS):
        target = relationship.get("Target")
        if target.startswith("/"):
            target = target[1:]
        else:
            target = posixpath.normpath(posixpath.join(folder, target))
        targets[relationship.get("Id")] = target
    parts = {}
    r_id = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id"
    for sheet in root.iter("{%s}sheet" % MAIN_NS):
        parts[sheet.get("name")] = targets.get(sheet.get(r_id))
    return parts


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: xlsx_dump.py WORKBOOK")
    path = sys.argv[1]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        workbook = openpyxl.load_workbook(path)
    with zipfile.ZipFile(path) as archive:
        workbook_part = workbook_part_name(archive)
        names = defined_names(archive, workbook_part)
        parts = sheet_part_names(archive, workbook_part)
        dimensions = stored_dimensions(archive)

    sheets = []
    for sheet in workbook._sheets:
        entry = {
            "name": sheet.title,
            "state": sheet.sheet_state,
            "type": "chartsheet" if sheet.__class__.__name__ == "Chartsheet" else "worksheet",
        }
        if entry["type"] == "worksheet":
            entry["dimension"] = dimensions.get(parts.get(sheet.title))
            entry["cells"] = dump_cells(sheet)
            entry["tables"] = dump_tables(sheet)
            entry["auto_filter"] = sheet.auto_filter.ref
        sheets.append(entry)

    json.dump(
        {
            "date1904": workbook.epoch == CALENDAR_MAC_1904,
            "active_sheet": workbook.active.title if workbook.active else None,
            "defined_names": names,
            "sheets": sheets,
        },
        sys.stdout,
        ensure_ascii=False,
    )


if __name__ == "__main__":
    main()
