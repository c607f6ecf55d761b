#!/usr/bin/env python3
"""The yardstick for bench_workbook: the same jobs done with pandas and openpyxl.

Usage:
  workbook_reference.py fixture BOOK.xlsx CSV     make the 50,000-row workbook to append to
  workbook_reference.py new CSV OUT.xlsx          a new list from a CSV
  workbook_reference.py read BOOK.xlsx            read the data sheet into a data frame
  workbook_reference.py append BOOK.xlsx CSV OUT  append the CSV's rows, copying row formats

Each timed command prints the seconds its job took (after the input CSV is loaded).
"""
import copy
import json
import sys
import time

import openpyxl
import pandas as pd
from openpyxl.styles import Font, PatternFill
from openpyxl.worksheet.table import Table, TableStyleInfo
from openpyxl.utils import get_column_letter

SETTINGS = json.dumps({"app": "Kestrune", "app_version": "1.2.3", "prefs": {
    "date_format": "ISO", "gps_decimal_format": True, "show_duplicate_tags": False,
    "show_group_names": True, "show_numeric_values": True, "show_unknown_tags": True},
    "schema_version": 1}, sort_keys=True, ensure_ascii=False)


def fixture(book, csv):
    frame = pd.read_csv(csv)
    workbook = openpyxl.Workbook()
    sheet = workbook.active
    sheet.title = "Metadata"
    sheet.append(list(frame.columns))
    fill = PatternFill("solid", fgColor="FFF2CC")
    columns = frame.shape[1]
    for index, row in enumerate(frame.itertuples(index=False), start=2):
        sheet.append([None if pd.isna(v) else v for v in row])
        if index % 2 == 0:
            # sheet.cell is constant time; sheet[index] scans every cell for the row's width.
            for column in range(1, columns + 1):
                sheet.cell(row=index, column=column).fill = fill
    for column in range(1, columns + 1):
        sheet.cell(row=1, column=column).font = Font(bold=True)
    ref = f"A1:{get_column_letter(frame.shape[1])}{frame.shape[0] + 1}"
    table = Table(displayName="Archive", ref=ref)
    table.tableStyleInfo = TableStyleInfo(name="TableStyleLight9", showRowStripes=True)
    sheet.add_table(table)
    settings = workbook.create_sheet("_KSTN_Settings")
    settings["A1"] = SETTINGS
    settings.sheet_state = "veryHidden"
    workbook.save(book)


def new(csv, out):
    frame = pd.read_csv(csv)
    start = time.perf_counter()
    with pd.ExcelWriter(out, engine="openpyxl") as writer:
        frame.to_excel(writer, sheet_name="Metadata", index=False)
        pd.DataFrame([[SETTINGS]]).to_excel(writer, sheet_name="_KSTN_Settings", index=False,
                                            header=False)
        writer.book["_KSTN_Settings"].sheet_state = "veryHidden"
    return time.perf_counter() - start


def read(book):
    start = time.perf_counter()
    frame = pd.read_excel(book, sheet_name=0, engine="openpyxl")
    assert len(frame) > 0
    return time.perf_counter() - start


def append(book, csv, out):
    frame = pd.read_csv(csv)
    start = time.perf_counter()
    workbook = openpyxl.load_workbook(book)
    sheet = workbook["Metadata"]
    headers = {cell.value: cell.column for cell in sheet[1] if cell.value is not None}
    source_column = headers["SourceFile"]
    listed = {str(sheet.cell(row, source_column).value).casefold()
              for row in range(2, sheet.max_row + 1)}
    last = sheet.max_row
    written = 0
    for values in frame.itertuples(index=False):
        record = dict(zip(frame.columns, values))
        if str(record["SourceFile"]).casefold() in listed:
            continue
        written += 1
        target = last + written
        for name, column in headers.items():
            cell = sheet.cell(target, column)
            source = sheet.cell(last, column)
            if source.has_style:
                cell._style = copy.copy(source._style)
            value = record.get(name)
            if value is not None and not pd.isna(value):
                cell.value = value
    for table in sheet.tables.values():
        first, _ = table.ref.split(":")
        table.ref = f"{first}:{get_column_letter(sheet.max_column)}{last + written}"
    workbook.save(out)
    return time.perf_counter() - start


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    if command == "fixture":
        fixture(*args)
    else:
        print(f"{ {'new': new, 'read': read, 'append': append}[command](*args):.6f}")
