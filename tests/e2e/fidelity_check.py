"""Compares a list that kestrune-cli exported with ExifTool's own JSON output for the same folder
and the same options, value by value, reading the workbook with openpyxl.

Usage: fidelity_check.py EXIFTOOL WORKBOOK FOLDER on|off

Prints one JSON object: "allowed" counts the differences that the list makes on purpose or that
come from ExifTool's JSON rather than from the list, by reason; "unexpected" lists every other
difference (file, tag, ExifTool's value, the cell), which the test requires to be empty.
"""
import collections
import json
import re
import subprocess
import sys

import openpyxl

EXIFTOOL, BOOK, FOLDER, GROUPS = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == 'on'

# The options of the list's own extraction (-u -n, group names as asked), as JSON.
ARGS = [EXIFTOOL, '-j', '-charset', 'filename=utf8', '-charset', 'exif=utf8', '-charset',
        'iptc=utf8', '-r', '--ext', 'xlsx', '--ext', 'xls', '-u', '-n'] + \
    (['-G1'] if GROUPS else []) + ['-all:all', '-gps:all#', FOLDER]
RAW_DATE = re.compile(r'^(\d{4}):(\d\d):(\d\d)( \d\d:\d\d:\d\d)?$')


def joined(value):
    """A JSON value in the form the list gives it: lists joined by ", ", whole numbers whole."""
    if isinstance(value, list):
        return ', '.join(str(joined(item)) for item in value)
    if isinstance(value, float) and value.is_integer():
        return int(value)
    return value


def printable(text):
    return ''.join(c for c in text if c >= ' ' or c in '\t\n\r')


def same_number(want, got):
    try:
        return float(want) == float(got)
    except (TypeError, ValueError):
        return False


def reason_for(tag, want, got):
    """Why a cell may differ from ExifTool's JSON value, or None when it must not."""
    if isinstance(want, (int, float)) and not isinstance(want, bool) and same_number(want, got):
        if isinstance(got, str):
            return ('a column that also holds texts keeps ExifTool\'s text of a number '
                    '("07", "12.0000")')
        return None
    if isinstance(want, str) and isinstance(got, (int, float)) and same_number(want, got):
        return 'numbers are numbers, to a double\'s precision (JSON keeps ExifTool\'s digits as text)'
    if isinstance(want, bool) and isinstance(got, str) and got.lower() == str(want).lower():
        return 'ExifTool\'s JSON makes booleans of the texts "true" and "false"'
    if tag.endswith(('FileAccessDate', 'FileInodeChangeDate')):
        return 'the file was read at another moment'
    if want == '' and got is None:
        return 'an empty value reads as no value in ExifTool\'s CSV'
    if isinstance(want, str) and isinstance(got, str):
        match = RAW_DATE.match(want)
        if match and got == '%s-%s-%s%s' % (match[1], match[2], match[3], match[4] or ' 00:00:00'):
            return 'dates in the chosen date format (ISO), a date alone at midnight'
        items, cells = want.split(', '), got.split(', ')
        if len(items) == len(cells) and all(same_number(a, b) for a, b in zip(items, cells)):
            return 'ExifTool\'s JSON rewrites the numbers of a list ("78.910" as 78.91)'
    if isinstance(want, str) and isinstance(got, (str, type(None))):
        kept, cell = printable(want), got or ''
        if len(kept) == len(cell) and all(a == b or a == '?' for a, b in zip(kept, cell)):
            return ('bytes that are not UTF-8: "?" in ExifTool\'s JSON, Windows-1252 in the list; '
                    'control characters a cell cannot hold are dropped')
        if len(want) > 8 and sum(c == '?' or c < ' ' for c in want) > len(want) / 5:
            return 'binary data printed as text: unreadable either way'
        if got is None and len(want) > 32767:
            return 'longer than a cell holds: left empty, never shortened'
    return None


def main():
    files = json.loads(subprocess.run(ARGS, capture_output=True, check=False).stdout)
    sheet = openpyxl.load_workbook(BOOK, read_only=True).worksheets[0]
    rows = sheet.iter_rows(values_only=True)
    headers = list(next(rows))
    by_folded = {str(h).lower(): h for h in headers if h is not None}
    cells = {}
    for row in rows:
        values = dict(zip(headers, row))
        cells[values['SourceFile']] = values
    allowed = collections.Counter()
    unexpected = []
    for tags in files:
        path = tags['SourceFile']
        row = cells.get(path)
        if row is None:
            unexpected.append([path, '', 'a file ExifTool read', 'no row'])
            continue
        for tag, value in tags.items():
            if tag == 'SourceFile':
                continue
            header = tag
            if tag not in row and tag.lower() in by_folded:
                # ExifTool's CSV keeps tags whose names differ only in case in one column.
                header = by_folded[tag.lower()]
                allowed['one column for names that differ only in letter case (ExifTool\'s CSV)'] += 1
            want = joined(value)
            got = row.get(header, '<no column>')
            if isinstance(got, float) and got.is_integer():
                got = int(got)
            if got == want and type(got) is type(want):
                continue
            reason = reason_for(tag, want, got)
            if reason:
                allowed[reason] += 1
            elif got != want:
                unexpected.append([path.rsplit('/', 1)[-1], tag, repr(want)[:120], repr(got)[:120]])
    # Nothing in the list that ExifTool did not report.
    reported = {tags['SourceFile']: {str(t).lower() for t in tags} for tags in files}
    for path, values in cells.items():
        for header, cell in values.items():
            if cell is not None and header is not None and \
                    str(header).lower() not in reported.get(path, set()):
                unexpected.append([str(path).rsplit('/', 1)[-1], header, 'nothing', repr(cell)[:120]])
    print(json.dumps({'files': len(files), 'allowed': allowed, 'unexpected': unexpected},
                     ensure_ascii=False))


main()
