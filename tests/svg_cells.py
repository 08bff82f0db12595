#!/usr/bin/env python3
"""Reads a damage map SVG with a real XML parser and prints what a test checks, one item a line:
   cell<TAB>fills (comma-separated, bottom first)<TAB>hover text
   legend<TAB>fill<TAB>text
   forbidden<TAB>what   (scripts, links, external references)
Exits 1 with the parser's message when the file is not well-formed XML."""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"


def main(path):
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        print("parse error: %s" % e, file=sys.stderr)
        return 1
    if root.tag != NS + "svg":
        print("root is %s, not svg" % root.tag, file=sys.stderr)
        return 1
    out = []
    for el in root.iter():
        tag = el.tag.replace(NS, "")
        if tag in ("script", "foreignObject", "image", "use", "a"):
            out.append("forbidden\t" + tag)
        for name, value in el.attrib.items():
            if "href" in name or "url(" in value or name.startswith("on"):
                out.append("forbidden\t%s=%s" % (name, value))
        if tag == "style" and el.text and ("@import" in el.text or "url(" in el.text):
            out.append("forbidden\tstyle import")
        title = el.find(NS + "title")
        if tag == "rect" and title is not None:
            out.append("cell\t%s\t%s" % (el.get("fill"), title.text))
        elif tag == "g" and title is not None and el is not root:
            fills = [r.get("fill") for r in el.findall(NS + "rect")]
            out.append("cell\t%s\t%s" % (",".join(fills), title.text))
        elif tag == "g" and el.get("class") == "legend":
            rect = el.find(NS + "rect")
            text = el.find(NS + "text")
            out.append("legend\t%s\t%s" % (rect.get("fill"), text.text))
    sys.stdout.write("".join(line.replace("\n", " ") + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
