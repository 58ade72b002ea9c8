<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>main</name>
    <message>
        <source>ORV Kestrune</source>
        <translation>ORV Kestrune (Testsprache)</translation>
    </message>
    <message>
        <source>Your system does not have a processor that is supported by this application.&#32;&#10; ORV Kestrune can not display information for this processor and will exit.</source>
        <translation>Testsprache: dieser Prozessor wird nicht unterstützt.</translation>
    </message>
</context>
</TS>
