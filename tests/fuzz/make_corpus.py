#!/usr/bin/python3
"""Writes the starting corpus of the fuzz targets from the test fixtures (run it again when they change)."""
import json
import pathlib
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
RICH = HERE.parent / "data" / "rich_workbook.xlsx"
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def parts_form(parts):
    """The parts form the targets zip themselves: "==> NAME <==" lines before each part."""
    return b"".join(b"==> " + name.encode() + b" <==\n" + body + b"\n" for name, body in parts)


def small_workbook(sheet_data, shared=None, app=None):
    rels = [f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>']
    if shared is not None:
        rels.append(f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
    root_rels = [f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/>']
    if app is not None:
        root_rels.append(f'<Relationship Id="rId2" Type="{REL}/extended-properties" Target="docProps/app.xml"/>')
    parts = [
        ("[Content_Types].xml", b'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         b'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         b'<Default Extension="xml" ContentType="application/xml"/>'
         b'<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
         b'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
         b'</Types>'),
        ("_rels/.rels", f'<Relationships xmlns="{PKG}">{"".join(root_rels)}</Relationships>'.encode()),
        ("xl/workbook.xml", f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets>'
         '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>'.encode()),
        ("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="{PKG}">{"".join(rels)}</Relationships>'.encode()),
        ("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{MAIN}"><sheetData>{sheet_data}</sheetData></worksheet>'.encode()),
    ]
    if shared is not None:
        items = "".join(f"<si><t>{text}</t></si>" for text in shared)
        parts.append(("xl/sharedStrings.xml", f'<sst xmlns="{MAIN}" count="{len(shared)}" uniqueCount="{len(shared)}">{items}</sst>'.encode()))
    if app is not None:
        parts.append(("docProps/app.xml", app.encode()))
    return parts


APP = ('<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
       'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
       '<HeadingPairs><vt:vector size="2" baseType="variant">'
       '<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant>'
       '</vt:vector></HeadingPairs><TitlesOfParts><vt:vector size="1" baseType="lpstr">'
       '<vt:lpstr>Data</vt:lpstr></vt:vector></TitlesOfParts></Properties>')

ROWS = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>XMP:Title</t></is></c></row>'
        '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="inlineStr"><is><r><t>Har</t></r><r><t>bour</t></r></is></c>'
        '<c r="C2"><v>3.5</v></c><c r="D2" t="b"><v>1</v></c><c r="E2"><f>C2*2</f><v>7</v></c></row>')


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def main():
    with zipfile.ZipFile(RICH) as rich:
        rich_parts = [(info.filename, rich.read(info)) for info in rich.infolist()
                      if not info.filename.endswith((".png", ".bin"))]
    for target in ("fuzz_data_sheet", "fuzz_append"):
        write(target, "rich_workbook.xlsx", RICH.read_bytes())
        write(target, "rich_workbook.parts", parts_form(rich_parts))
        write(target, "small.parts", parts_form(small_workbook(ROWS, ["SourceFile", "/photos/a.jpg"], APP)))
    # The hostile workbooks of the tests, small enough for a fuzzer's input.
    counts = APP.replace("<vt:i4>1</vt:i4>", "<vt:i4>2147483647</vt:i4></vt:variant>"
                         "<vt:variant><vt:lpstr>Named Ranges</vt:lpstr></vt:variant>"
                         "<vt:variant><vt:i4>-2147483646</vt:i4>")
    deep = ('<row r="1"><c r="A1" t="inlineStr"><is><t>SourceFile</t><r>' + "<x>" * 5000 + "</x>" * 5000
            + '</r></is></c><c r="ZZZZZZZZZZZZZZZZ1" t="inlineStr"><is><t>XMP:Title</t></is></c></row>')
    for target in ("fuzz_data_sheet", "fuzz_append"):
        write(target, "app_counts.parts", parts_form(small_workbook(ROWS, ["SourceFile", "/photos/a.jpg"], counts)))
        write(target, "deep_inline_string.parts", parts_form(small_workbook(deep)))
    write("fuzz_exiftool_csv", "two_files.csv",
          b"\x00SourceFile,EXIF:DateTimeOriginal,EXIF:ISO,IPTC:Keywords,XMP:Rating\n"
          b"/photos/a.jpg,2023:01:02 03:04:05,200,\"sea, boat\",3\n"
          b"/photos/b.jpg,2023:01:02 03:04:05+02:00,,\"say \"\"hi\"\"\nnext line\",\n")
    write("fuzz_exiftool_csv", "error_column.csv",
          b"\x03SourceFile,ExifTool:Error,File:FileName,EXIF:ExifVersion\n/p/x.jpg,Unknown file type,x.jpg,0230\n")
    settings = {"app": "Kestrune", "app_version": "1.2.3", "schema_version": 1,
                "prefs": {"date_format": "ISO", "gps_decimal_format": True, "show_duplicate_tags": False,
                          "show_group_names": True, "show_numeric_values": True, "show_unknown_tags": True}}
    write("fuzz_settings_json", "ours.json", json.dumps(settings, sort_keys=True).encode())
    settings["prefs"] = {"date_format": "Tag \u00e9\u4e2d\"\\\n", "show_group_names": 0}
    write("fuzz_settings_json", "odd_values.json", json.dumps(settings, ensure_ascii=False).encode())


if __name__ == "__main__":
    main()
