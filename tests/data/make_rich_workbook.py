#!/usr/bin/python3
"""Writes rich_workbook.xlsx: a workbook with the content that load-and-save tools tend to lose.

Every part is handwritten so that the file holds exactly what the append tests expect:
a hidden sheet (Notes), the data sheet (Data) with a table, a picture, a shape and a chart in
its drawing, a comment with its VML box, conditional formats and data validations both plain
and in the x14 extension list, printer settings, a hyperlink, shared formulas with cached
values and a calculation chain, a pivot table with its cache (Summary), a very hidden sheet
(Secret), custom XML, custom document properties, defined names, and shared strings with
rich text runs.

Usage: /usr/bin/python3 make_rich_workbook.py [OUTPUT]   (default: rich_workbook.xlsx beside it)
"""

import os
import struct
import sys
import zipfile
import zlib

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
X14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
XM = "http://schemas.microsoft.com/office/excel/2006/main"
DATABAR_ID = "{7A3C1D52-4E8B-4C1F-9D2A-6B5E0F1A2C3D}"


def png_pixel():
    """A 2x2 red PNG, made here so the fixture needs no image file."""

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + b"\xff\x00\x00" * 2 for _ in range(2))
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def rels(*items):
    body = "".join(
        '<Relationship Id="%s" Type="%s" Target="%s"/>' % item for item in items
    )
    return DECL + '<Relationships xmlns="%s">%s</Relationships>' % (PKG_REL, body)


def officedoc(kind):
    return "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + kind


CONTENT_TYPES = DECL + (
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings"/>'
    '<Default Extension="png" ContentType="image/png"/>'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="vml" ContentType="application/vnd.openxmlformats-officedocument.vmlDrawing"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/worksheets/sheet3.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/worksheets/sheet4.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/pivotTables/pivotTable1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.pivotTable+xml"/>'
    '<Override PartName="/xl/pivotCache/pivotCacheDefinition1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml"/>'
    '<Override PartName="/xl/pivotCache/pivotCacheRecords1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheRecords+xml"/>'
    '<Override PartName="/xl/tables/table1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml"/>'
    '<Override PartName="/xl/drawings/drawing1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawing+xml"/>'
    '<Override PartName="/xl/charts/chart1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/>'
    '<Override PartName="/xl/comments1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/>'
    '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
    '<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/>'
    '<Override PartName="/customXml/itemProps1.xml" ContentType="application/vnd.openxmlformats-officedocument.customXmlProperties+xml"/>'
    '<Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    '<Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>'
    '<Override PartName="/docProps/custom.xml" ContentType="application/vnd.openxmlformats-officedocument.custom-properties+xml"/>'
    "</Types>"
)

ROOT_RELS = rels(
    ("rId3", officedoc("extended-properties"), "docProps/app.xml"),
    ("rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties", "docProps/core.xml"),
    ("rId1", officedoc("officeDocument"), "xl/workbook.xml"),
    ("rId4", officedoc("custom-properties"), "docProps/custom.xml"),
)

CORE = DECL + (
    '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
    'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" '
    'xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
    "<dc:creator>Archive keeper</dc:creator><cp:lastModifiedBy>Archive keeper</cp:lastModifiedBy>"
    '<dcterms:created xsi:type="dcterms:W3CDTF">2023-03-01T10:00:00Z</dcterms:created>'
    '<dcterms:modified xsi:type="dcterms:W3CDTF">2023-03-02T11:00:00Z</dcterms:modified>'
    "</cp:coreProperties>"
)

APP = DECL + (
    '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" '
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
    "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>"
    '<HeadingPairs><vt:vector size="4" baseType="variant">'
    "<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>4</vt:i4></vt:variant>"
    "<vt:variant><vt:lpstr>Named Ranges</vt:lpstr></vt:variant><vt:variant><vt:i4>2</vt:i4></vt:variant>"
    "</vt:vector></HeadingPairs>"
    '<TitlesOfParts><vt:vector size="6" baseType="lpstr">'
    "<vt:lpstr>Notes</vt:lpstr><vt:lpstr>Data</vt:lpstr><vt:lpstr>Summary</vt:lpstr><vt:lpstr>Secret</vt:lpstr>"
    "<vt:lpstr>Data!Print_Area</vt:lpstr><vt:lpstr>PhotoCount</vt:lpstr>"
    "</vt:vector></TitlesOfParts>"
    "<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
    "<AppVersion>16.0300</AppVersion></Properties>"
)

CUSTOM = DECL + (
    '<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/custom-properties" '
    'xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">'
    '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="2" name="Archive">'
    "<vt:lpwstr>Holiday 2023</vt:lpwstr></property>"
    '<property fmtid="{D5CDD505-2E9C-101B-9397-08002B2CF9AE}" pid="3" name="Reviewed">'
    "<vt:bool>true</vt:bool></property></Properties>"
)

CUSTOM_XML_ITEM = DECL + '<archive xmlns="urn:kestrune:test:archive"><shelf>B7</shelf></archive>'
CUSTOM_XML_PROPS = DECL + (
    '<ds:datastoreItem ds:itemID="{6B2F2C11-1D5E-4F3A-9C66-0A6E1D2B3C4D}" '
    'xmlns:ds="http://schemas.openxmlformats.org/officeDocument/2006/customXml">'
    '<ds:schemaRefs><ds:schemaRef ds:uri="urn:kestrune:test:archive"/></ds:schemaRefs></ds:datastoreItem>'
)
CUSTOM_XML_RELS = rels(("rId1", officedoc("customXmlProps"), "itemProps1.xml"))

WORKBOOK = DECL + (
    '<workbook xmlns="%s" xmlns:r="%s">' % (MAIN, REL)
    + '<fileVersion appName="xl" lastEdited="7" lowestEdited="7" rupBuild="26726"/>'
    '<workbookPr defaultThemeVersion="166925"/>'
    '<bookViews><workbookView xWindow="0" yWindow="0" windowWidth="28800" windowHeight="12300" '
    'firstSheet="1" activeTab="1"/></bookViews>'
    "<sheets>"
    '<sheet name="Notes" sheetId="1" state="hidden" r:id="rId1"/>'
    '<sheet name="Data" sheetId="2" r:id="rId2"/>'
    '<sheet name="Summary" sheetId="3" r:id="rId3"/>'
    '<sheet name="Secret" sheetId="4" state="veryHidden" r:id="rId4"/>'
    "</sheets>"
    "<definedNames>"
    '<definedName name="_xlnm.Print_Area" localSheetId="1">Data!$A$1:$F$4</definedName>'
    '<definedName name="PhotoCount">COUNTA(Data!$A:$A)-1</definedName>'
    "</definedNames>"
    '<calcPr calcId="191029"/>'
    '<pivotCaches><pivotCache cacheId="1" r:id="rId5"/></pivotCaches>'
    "</workbook>"
)

WORKBOOK_RELS = rels(
    ("rId8", officedoc("sharedStrings"), "sharedStrings.xml"),
    ("rId3", officedoc("worksheet"), "worksheets/sheet3.xml"),
    ("rId7", officedoc("styles"), "styles.xml"),
    ("rId2", officedoc("worksheet"), "worksheets/sheet2.xml"),
    ("rId1", officedoc("worksheet"), "worksheets/sheet1.xml"),
    ("rId6", officedoc("customXml"), "../customXml/item1.xml"),
    ("rId5", officedoc("pivotCacheDefinition"), "pivotCache/pivotCacheDefinition1.xml"),
    ("rId4", officedoc("worksheet"), "worksheets/sheet4.xml"),
    ("rId9", officedoc("calcChain"), "calcChain.xml"),
)

STYLES = DECL + (
    '<styleSheet xmlns="%s">' % MAIN
    + '<numFmts count="2"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd\\ hh:mm:ss"/>'
    '<numFmt numFmtId="165" formatCode="0.0"/></numFmts>'
    '<fonts count="2"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/></font>'
    '<font><b/><sz val="11"/><color rgb="FF1F3864"/><name val="Calibri"/><family val="2"/></font></fonts>'
    '<fills count="4"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
    '<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>'
    '<fill><patternFill patternType="solid"><fgColor rgb="FFDDEBF7"/><bgColor indexed="64"/></patternFill></fill></fills>'
    '<borders count="2"><border><left/><right/><top/><bottom/><diagonal/></border>'
    '<border><left/><right/><top/><bottom style="thin"><color auto="1"/></bottom><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="6">'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
    '<xf numFmtId="0" fontId="1" fillId="2" borderId="1" xfId="0" applyFont="1" applyFill="1" applyBorder="1"/>'
    '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>'
    '<xf numFmtId="0" fontId="0" fillId="3" borderId="0" xfId="0" applyFill="1"/>'
    '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0" applyAlignment="1"><alignment wrapText="1"/></xf>'
    "</cellXfs>"
    '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    '<dxfs count="1"><dxf><font><color rgb="FF9C0006"/></font><fill><patternFill><bgColor rgb="FFFFC7CE"/></patternFill></fill></dxf></dxfs>'
    '<tableStyles count="0" defaultTableStyle="TableStyleMedium2" defaultPivotStyle="PivotStyleLight16"/>'
    "</styleSheet>"
)

# Index: 0-5 headers, 6-8 paths, 9 rich text, 10-11 names, 12-13 makes, 14-16 pivot labels,
# 17-19 notes, 20 a text with kept spaces.
STRINGS = [
    "<t>SourceFile</t>",
    "<t>File:FileName</t>",
    "<t>EXIF:Make</t>",
    "<t>EXIF:DateTimeOriginal</t>",
    "<t>Rating</t>",
    "<t>Label</t>",
    "<t>/photos/a.jpg</t>",
    "<t>/photos/b.jpg</t>",
    "<t>/photos/c.jpg</t>",
    '<r><rPr><b/><sz val="11"/><color rgb="FFFF0000"/><rFont val="Calibri"/><family val="2"/></rPr><t>a</t></r>'
    '<r><rPr><i/><sz val="11"/><rFont val="Calibri"/><family val="2"/></rPr><t>.jpg</t></r>',
    "<t>b.jpg</t>",
    "<t>c.jpg</t>",
    "<t>Canon</t>",
    "<t>Nikon</t>",
    "<t>Row Labels</t>",
    "<t>Sum of Rating</t>",
    "<t>Grand Total</t>",
    "<t>Sony</t>",
    "<t>Makes for the list</t>",
    "<t>Shelf key 7</t>",
    '<t xml:space="preserve">  kept  spaces  </t>',
]
SHARED_STRINGS = DECL + (
    '<sst xmlns="%s" count="%d" uniqueCount="%d">' % (MAIN, len(STRINGS) + 6, len(STRINGS))
    + "".join("<si>%s</si>" % item for item in STRINGS)
    + "</sst>"
)


def c(ref, value, kind=None, style=None, formula=None):
    attributes = ' r="%s"' % ref
    if style is not None:
        attributes += ' s="%d"' % style
    if kind is not None:
        attributes += ' t="%s"' % kind
    inner = ""
    if formula is not None:
        inner += formula
    if value is not None:
        inner += "<v>%s</v>" % value
    return "<c%s>%s</c>" % (attributes, inner)


# The data sheet is written indented, as some producers do, so that a rewrite has
# whitespace to keep.
DATA_ROWS = [
    '<row r="1" spans="1:6" ht="20" customHeight="1">'
    + "".join(c("%s1" % col, i, "s", 1) for i, col in enumerate("ABCDEF"))
    + "</row>",
    '<row r="2" spans="1:6">'
    + c("A2", 6, "s") + c("B2", 9, "s") + c("C2", 12, "s") + c("D2", "45000.5", None, 2)
    + c("E2", 3, None, 3)
    + c("F2", "a.jpg!", "str", None, '<f t="shared" ref="F2:F4" si="0">B2&amp;"!"</f>')
    + "</row>",
    '<row r="3" spans="1:6">'
    + c("A3", 7, "s") + c("B3", 10, "s") + c("C3", 13, "s") + c("D3", "45001.25", None, 2)
    + c("E3", 5, None, 3) + c("F3", "b.jpg!", "str", None, '<f t="shared" si="0"/>')
    + "</row>",
    '<row r="4" spans="1:6">'
    + c("A4", 8, "s") + c("B4", 11, "s") + c("C4", 12, "s") + c("D4", "45002.75", None, 2)
    + c("E4", 4, None, 3) + c("F4", "c.jpg!", "str", None, '<f t="shared" si="0"/>')
    + "</row>",
    # Formatted but empty: appended rows must merge into it.
    '<row r="5" spans="1:6" s="4" customFormat="1">' + c("A5", None, None, 4) + "</row>",
]

DATA_SHEET = DECL + (
    '<worksheet xmlns="%s" xmlns:r="%s" ' % (MAIN, REL)
    + 'xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac" '
    'xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac">\r\n'
    '  <sheetPr><tabColor rgb="FF00B050"/><pageSetUpPr fitToPage="1"/></sheetPr>\r\n'
    '  <dimension ref="A1:F5"/>\r\n'
    '  <sheetViews><sheetView tabSelected="1" workbookViewId="0">'
    '<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>'
    '<selection pane="bottomLeft" activeCell="A2" sqref="A2"/></sheetView></sheetViews>\r\n'
    '  <sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>\r\n'
    '  <cols><col min="1" max="1" width="30.7109375" customWidth="1"/>'
    '<col min="4" max="4" width="20.7109375" style="2" customWidth="1"/></cols>\r\n'
    "  <sheetData>\r\n    " + "\r\n    ".join(DATA_ROWS) + "\r\n  </sheetData>\r\n"
    '  <conditionalFormatting sqref="E2:E4"><cfRule type="cellIs" dxfId="0" priority="2" operator="greaterThan">'
    "<formula>4</formula></cfRule></conditionalFormatting>\r\n"
    '  <conditionalFormatting sqref="E2:E4"><cfRule type="dataBar" priority="1"><dataBar>'
    '<cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar>'
    '<extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}" xmlns:x14="%s">' % X14
    + "<x14:id>%s</x14:id></ext></extLst></cfRule></conditionalFormatting>\r\n" % DATABAR_ID
    + '  <dataValidations count="1"><dataValidation type="whole" allowBlank="1" showInputMessage="1" '
    'showErrorMessage="1" promptTitle="Rating" prompt="0 to 5" sqref="E2:E100">'
    "<formula1>0</formula1><formula2>5</formula2></dataValidation></dataValidations>\r\n"
    '  <hyperlinks><hyperlink ref="B2" location="\'Summary\'!A3" display="Summary"/></hyperlinks>\r\n'
    '  <pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>\r\n'
    '  <pageSetup paperSize="9" orientation="landscape" r:id="rId2"/>\r\n'
    "  <headerFooter><oddHeader>&amp;CPhoto archive</oddHeader></headerFooter>\r\n"
    '  <drawing r:id="rId3"/>\r\n'
    '  <legacyDrawing r:id="rId4"/>\r\n'
    '  <tableParts count="1"><tablePart r:id="rId1"/></tableParts>\r\n'
    '  <extLst><ext uri="{78C0D931-6437-407d-A8EE-F0AAD7539E65}" xmlns:x14="%s">' % X14
    + '<x14:conditionalFormattings><x14:conditionalFormatting xmlns:xm="%s">' % XM
    + '<x14:cfRule type="dataBar" id="%s"><x14:dataBar minLength="0" maxLength="100" gradient="0">' % DATABAR_ID
    + '<x14:cfvo type="autoMin"/><x14:cfvo type="autoMax"/><x14:negativeFillColor rgb="FFFF0000"/>'
    '<x14:axisColor rgb="FF000000"/></x14:dataBar></x14:cfRule><xm:sqref>E2:E4</xm:sqref>'
    "</x14:conditionalFormatting></x14:conditionalFormattings></ext>"
    '<ext uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}" xmlns:x14="%s">' % X14
    + '<x14:dataValidations count="1" xmlns:xm="%s">' % XM
    + '<x14:dataValidation type="list" allowBlank="1" showInputMessage="1" showErrorMessage="1">'
    "<x14:formula1><xm:f>Notes!$A$2:$A$4</xm:f></x14:formula1><xm:sqref>C2:C100</xm:sqref>"
    "</x14:dataValidation></x14:dataValidations></ext></extLst>\r\n"
    "</worksheet>"
)

DATA_SHEET_RELS = rels(
    ("rId1", officedoc("table"), "../tables/table1.xml"),
    ("rId2", officedoc("printerSettings"), "../printerSettings/printerSettings1.bin"),
    ("rId3", officedoc("drawing"), "../drawings/drawing1.xml"),
    ("rId4", officedoc("vmlDrawing"), "../drawings/vmlDrawing1.vml"),
    ("rId5", officedoc("comments"), "../comments1.xml"),
)

NOTES_SHEET = DECL + (
    '<worksheet xmlns="%s" xmlns:r="%s">' % (MAIN, REL)
    + '<dimension ref="A1:B4"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>'
    '<sheetFormatPr defaultRowHeight="15"/><sheetData>'
    '<row r="1">' + c("A1", 18, "s") + c("B1", "4", None, None, "<f>COUNTA(Data!A:A)</f>") + "</row>"
    '<row r="2">' + c("A2", 12, "s") + "</row>"
    '<row r="3">' + c("A3", 13, "s") + "</row>"
    '<row r="4">' + c("A4", 17, "s") + "</row>"
    '</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
    "</worksheet>"
)

SUMMARY_SHEET = DECL + (
    '<worksheet xmlns="%s" xmlns:r="%s">' % (MAIN, REL)
    + '<dimension ref="A3:B6"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>'
    '<sheetFormatPr defaultRowHeight="15"/><sheetData>'
    '<row r="3">' + c("A3", 14, "s") + c("B3", 15, "s") + "</row>"
    '<row r="4">' + c("A4", 12, "s") + c("B4", "7") + "</row>"
    '<row r="5">' + c("A5", 13, "s") + c("B5", "5") + "</row>"
    '<row r="6">' + c("A6", 16, "s") + c("B6", "12") + "</row>"
    '</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
    "</worksheet>"
)
SUMMARY_SHEET_RELS = rels(("rId1", officedoc("pivotTable"), "../pivotTables/pivotTable1.xml"))

SECRET_SHEET = DECL + (
    '<worksheet xmlns="%s" xmlns:r="%s">' % (MAIN, REL)
    + '<dimension ref="A1:A2"/><sheetViews><sheetView workbookViewId="0"/></sheetViews>'
    '<sheetFormatPr defaultRowHeight="15"/><sheetData>'
    '<row r="1">' + c("A1", 19, "s") + "</row>"
    '<row r="2">' + c("A2", 20, "s", 5) + "</row>"
    '</sheetData><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>'
    "</worksheet>"
)

TABLE = DECL + (
    '<table xmlns="%s" id="1" name="Photos" displayName="Photos" ref="A1:F4" totalsRowShown="0">' % MAIN
    + '<autoFilter ref="A1:F4"/>'
    '<tableColumns count="6"><tableColumn id="1" name="SourceFile"/><tableColumn id="2" name="File:FileName"/>'
    '<tableColumn id="3" name="EXIF:Make"/><tableColumn id="4" name="EXIF:DateTimeOriginal"/>'
    '<tableColumn id="5" name="Rating"/><tableColumn id="6" name="Label">'
    '<calculatedColumnFormula>Photos[[#This Row],[File:FileName]]&amp;"!"</calculatedColumnFormula>'
    "</tableColumn></tableColumns>"
    '<tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" showLastColumn="0" '
    'showRowStripes="1" showColumnStripes="0"/></table>'
)

CALC_CHAIN = DECL + (
    '<calcChain xmlns="%s"><c r="F2" i="2"/><c r="F3"/><c r="F4"/><c r="B1" i="1"/></calcChain>' % MAIN
)

COMMENTS = DECL + (
    '<comments xmlns="%s"><authors><author>Archive keeper</author></authors><commentList>' % MAIN
    + '<comment ref="B2" authorId="0"><text>'
    '<r><rPr><b/><sz val="9"/><color indexed="81"/><rFont val="Tahoma"/><family val="2"/></rPr><t>Archive keeper:</t></r>'
    '<r><rPr><sz val="9"/><color indexed="81"/><rFont val="Tahoma"/><family val="2"/></rPr>'
    '<t xml:space="preserve"> first picture of the trip</t></r>'
    "</text></comment></commentList></comments>"
)

VML = (
    '<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" '
    'xmlns:x="urn:schemas-microsoft-com:office:excel">\r\n'
    ' <o:shapelayout v:ext="edit">\r\n  <o:idmap v:ext="edit" data="1"/>\r\n </o:shapelayout>'
    '<v:shapetype id="_x0000_t202" coordsize="21600,21600" o:spt="202" path="m,l,21600r21600,l21600,xe">\r\n'
    '  <v:stroke joinstyle="miter"/>\r\n  <v:path gradientshapeok="t" o:connecttype="rect"/>\r\n'
    " </v:shapetype>"
    '<v:shape id="_x0000_s1025" type="#_x0000_t202" style="position:absolute;margin-left:59.25pt;'
    'margin-top:1.5pt;width:108pt;height:59.25pt;z-index:1;visibility:hidden" fillcolor="#ffffe1" o:insetmode="auto">\r\n'
    '  <v:fill color2="#ffffe1"/>\r\n  <v:shadow on="t" color="black" obscured="t"/>\r\n'
    '  <v:path o:connecttype="none"/>\r\n'
    '  <v:textbox style="mso-direction-alt:auto">\r\n   <div style="text-align:left"></div>\r\n  </v:textbox>\r\n'
    '  <x:ClientData ObjectType="Note">\r\n   <x:MoveWithCells/>\r\n   <x:SizeWithCells/>\r\n'
    "   <x:Anchor>\r\n    2, 15, 0, 2, 4, 15, 4, 4</x:Anchor>\r\n   <x:AutoFill>False</x:AutoFill>\r\n"
    "   <x:Row>1</x:Row>\r\n   <x:Column>1</x:Column>\r\n  </x:ClientData>\r\n </v:shape></xml>"
)


def anchor(first_col, first_row, last_col, last_row, body, edit_as=None):
    attributes = ' editAs="%s"' % edit_as if edit_as else ""
    return (
        "<xdr:twoCellAnchor%s>" % attributes
        + "<xdr:from><xdr:col>%d</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>%d</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>"
        % (first_col, first_row)
        + "<xdr:to><xdr:col>%d</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>%d</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:to>"
        % (last_col, last_row)
        + body
        + "<xdr:clientData/></xdr:twoCellAnchor>"
    )


DRAWING = DECL + (
    '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main">'
    + anchor(
        7, 1, 9, 6,
        '<xdr:pic><xdr:nvPicPr><xdr:cNvPr id="2" name="Picture 1" descr="Red square"/>'
        '<xdr:cNvPicPr><a:picLocks noChangeAspect="1"/></xdr:cNvPicPr></xdr:nvPicPr>'
        '<xdr:blipFill><a:blip xmlns:r="%s" r:embed="rId1"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>' % REL
        + '<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1219200" cy="952500"/></a:xfrm>'
        '<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr></xdr:pic>',
        "oneCell",
    )
    + anchor(
        10, 1, 13, 4,
        '<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="3" name="Rounded Rectangle 2"/><xdr:cNvSpPr/></xdr:nvSpPr>'
        '<xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="1828800" cy="571500"/></a:xfrm>'
        '<a:prstGeom prst="roundRect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="4472C4"/></a:solidFill></xdr:spPr>'
        '<xdr:txBody><a:bodyPr vertOverflow="clip" rtlCol="0" anchor="ctr"/><a:lstStyle/>'
        '<a:p><a:pPr algn="ctr"/><a:r><a:rPr lang="en-GB" sz="1100"/><a:t>Checked by hand</a:t></a:r></a:p></xdr:txBody></xdr:sp>',
    )
    + anchor(
        7, 8, 14, 22,
        '<xdr:graphicFrame macro=""><xdr:nvGraphicFramePr><xdr:cNvPr id="4" name="Chart 3"/><xdr:cNvGraphicFramePr/>'
        '</xdr:nvGraphicFramePr><xdr:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/></xdr:xfrm>'
        '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">'
        '<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:r="%s" r:id="rId2"/>' % REL
        + "</a:graphicData></a:graphic></xdr:graphicFrame>",
    )
    + "</xdr:wsDr>"
)

DRAWING_RELS = rels(
    ("rId2", officedoc("chart"), "../charts/chart1.xml"),
    ("rId1", officedoc("image"), "../media/image1.png"),
)

CHART = DECL + (
    '<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" '
    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="%s">' % REL
    + '<c:roundedCorners val="0"/><c:chart><c:autoTitleDeleted val="1"/><c:plotArea><c:layout/>'
    '<c:barChart><c:barDir val="col"/><c:grouping val="clustered"/><c:varyColors val="0"/>'
    '<c:ser><c:idx val="0"/><c:order val="0"/>'
    '<c:tx><c:strRef><c:f>Data!$E$1</c:f><c:strCache><c:ptCount val="1"/><c:pt idx="0"><c:v>Rating</c:v></c:pt></c:strCache></c:strRef></c:tx>'
    '<c:invertIfNegative val="0"/>'
    '<c:cat><c:strRef><c:f>Data!$B$2:$B$4</c:f><c:strCache><c:ptCount val="3"/>'
    '<c:pt idx="0"><c:v>a.jpg</c:v></c:pt><c:pt idx="1"><c:v>b.jpg</c:v></c:pt><c:pt idx="2"><c:v>c.jpg</c:v></c:pt>'
    "</c:strCache></c:strRef></c:cat>"
    '<c:val><c:numRef><c:f>Data!$E$2:$E$4</c:f><c:numCache><c:formatCode>0.0</c:formatCode><c:ptCount val="3"/>'
    '<c:pt idx="0"><c:v>3</c:v></c:pt><c:pt idx="1"><c:v>5</c:v></c:pt><c:pt idx="2"><c:v>4</c:v></c:pt>'
    "</c:numCache></c:numRef></c:val></c:ser>"
    '<c:gapWidth val="219"/><c:axId val="501"/><c:axId val="502"/></c:barChart>'
    '<c:catAx><c:axId val="501"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/>'
    '<c:axPos val="b"/><c:crossAx val="502"/></c:catAx>'
    '<c:valAx><c:axId val="502"/><c:scaling><c:orientation val="minMax"/></c:scaling><c:delete val="0"/>'
    '<c:axPos val="l"/><c:crossAx val="501"/></c:valAx>'
    '</c:plotArea><c:plotVisOnly val="1"/></c:chart></c:chartSpace>'
)

PIVOT_CACHE = DECL + (
    '<pivotCacheDefinition xmlns="%s" xmlns:r="%s" r:id="rId1" refreshedBy="Archive keeper" ' % (MAIN, REL)
    + 'refreshedDate="45001.5" createdVersion="6" refreshedVersion="6" minRefreshableVersion="3" recordCount="3">'
    '<cacheSource type="worksheet"><worksheetSource ref="C1:E4" sheet="Data"/></cacheSource>'
    '<cacheFields count="3">'
    '<cacheField name="EXIF:Make" numFmtId="0"><sharedItems count="2"><s v="Canon"/><s v="Nikon"/></sharedItems></cacheField>'
    '<cacheField name="EXIF:DateTimeOriginal" numFmtId="164"><sharedItems containsSemiMixedTypes="0" '
    'containsString="0" containsNumber="1" minValue="45000.5" maxValue="45002.75"/></cacheField>'
    '<cacheField name="Rating" numFmtId="165"><sharedItems containsSemiMixedTypes="0" containsString="0" '
    'containsNumber="1" containsInteger="1" minValue="3" maxValue="5"/></cacheField>'
    "</cacheFields></pivotCacheDefinition>"
)
PIVOT_CACHE_RELS = rels(("rId1", officedoc("pivotCacheRecords"), "pivotCacheRecords1.xml"))

PIVOT_RECORDS = DECL + (
    '<pivotCacheRecords xmlns="%s" xmlns:r="%s" count="3">' % (MAIN, REL)
    + '<r><x v="0"/><n v="45000.5"/><n v="3"/></r>'
    '<r><x v="1"/><n v="45001.25"/><n v="5"/></r>'
    '<r><x v="0"/><n v="45002.75"/><n v="4"/></r></pivotCacheRecords>'
)

PIVOT_TABLE = DECL + (
    '<pivotTableDefinition xmlns="%s" name="MakesPivot" cacheId="1" applyNumberFormats="0" ' % MAIN
    + 'applyBorderFormats="0" applyFontFormats="0" applyPatternFormats="0" applyAlignmentFormats="0" '
    'applyWidthHeightFormats="1" dataCaption="Values" updatedVersion="6" minRefreshableVersion="3" '
    'useAutoFormatting="1" itemPrintTitles="1" createdVersion="6" indent="0" outline="1" outlineData="1">'
    '<location ref="A3:B6" firstHeaderRow="1" firstDataRow="1" firstDataCol="1"/>'
    '<pivotFields count="3">'
    '<pivotField axis="axisRow" showAll="0"><items count="3"><item x="0"/><item x="1"/><item t="default"/></items></pivotField>'
    '<pivotField numFmtId="164" showAll="0"/>'
    '<pivotField dataField="1" numFmtId="165" showAll="0"/>'
    "</pivotFields>"
    '<rowFields count="1"><field x="0"/></rowFields>'
    '<rowItems count="3"><i><x/></i><i><x v="1"/></i><i t="grand"><x/></i></rowItems>'
    '<colItems count="1"><i/></colItems>'
    '<dataFields count="1"><dataField name="Sum of Rating" fld="2" baseField="0" baseItem="0"/></dataFields>'
    '<pivotTableStyleInfo name="PivotStyleLight16" showRowHeaders="1" showColHeaders="1" '
    'showRowStripes="0" showColStripes="0" showLastColumn="1"/></pivotTableDefinition>'
)
PIVOT_TABLE_RELS = rels(("rId1", officedoc("pivotCacheDefinition"), "../pivotCache/pivotCacheDefinition1.xml"))

# Not a real DEVMODE, but binary like one: its bytes must come through untouched.
PRINTER_SETTINGS = bytes(range(256)) * 4

ENTRIES = [
    ("[Content_Types].xml", CONTENT_TYPES),
    ("_rels/.rels", ROOT_RELS),
    ("xl/workbook.xml", WORKBOOK),
    ("xl/_rels/workbook.xml.rels", WORKBOOK_RELS),
    ("xl/worksheets/sheet1.xml", NOTES_SHEET),
    ("xl/worksheets/sheet2.xml", DATA_SHEET),
    ("xl/worksheets/_rels/sheet2.xml.rels", DATA_SHEET_RELS),
    ("xl/worksheets/sheet3.xml", SUMMARY_SHEET),
    ("xl/worksheets/_rels/sheet3.xml.rels", SUMMARY_SHEET_RELS),
    ("xl/worksheets/sheet4.xml", SECRET_SHEET),
    ("xl/tables/table1.xml", TABLE),
    ("xl/drawings/drawing1.xml", DRAWING),
    ("xl/drawings/_rels/drawing1.xml.rels", DRAWING_RELS),
    ("xl/drawings/vmlDrawing1.vml", VML),
    ("xl/comments1.xml", COMMENTS),
    ("xl/charts/chart1.xml", CHART),
    ("xl/media/image1.png", png_pixel()),
    ("xl/printerSettings/printerSettings1.bin", PRINTER_SETTINGS),
    ("xl/pivotTables/pivotTable1.xml", PIVOT_TABLE),
    ("xl/pivotTables/_rels/pivotTable1.xml.rels", PIVOT_TABLE_RELS),
    ("xl/pivotCache/pivotCacheDefinition1.xml", PIVOT_CACHE),
    ("xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels", PIVOT_CACHE_RELS),
    ("xl/pivotCache/pivotCacheRecords1.xml", PIVOT_RECORDS),
    ("xl/styles.xml", STYLES),
    ("xl/sharedStrings.xml", SHARED_STRINGS),
    ("xl/calcChain.xml", CALC_CHAIN),
    ("customXml/item1.xml", CUSTOM_XML_ITEM),
    ("customXml/itemProps1.xml", CUSTOM_XML_PROPS),
    ("customXml/_rels/item1.xml.rels", CUSTOM_XML_RELS),
    ("docProps/core.xml", CORE),
    ("docProps/app.xml", APP),
    ("docProps/custom.xml", CUSTOM),
]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "rich_workbook.xlsx")
    with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in ENTRIES:
            data = content.encode("utf-8") if isinstance(content, str) else content
            # A fixed time stamp keeps the file the same from run to run.
            info = zipfile.ZipInfo(name, date_time=(2023, 3, 2, 11, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)


if __name__ == "__main__":
    main()
