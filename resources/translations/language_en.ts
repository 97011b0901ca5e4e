<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>FaceSelectionWidget</name>
    <message numerus="yes">
        <source>FACE SELECTION (%1 found)</source>
        <translation>
            <numerusform>FACE SELECTION (%1 found)</numerusform>
            <numerusform>FACE SELECTION (%1 found)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>LRMainWindow</name>
    <message numerus="yes">
        <source>%n photo(s) could not be written and keep their old content.</source>
        <translation>
            <numerusform>%n photo could not be written and keeps its old content.</numerusform>
            <numerusform>%n photos could not be written and keep their old content.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message numerus="yes">
        <source>Next Image(s)</source>
        <translation>
            <numerusform>Next Image</numerusform>
            <numerusform>Next Images</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Previous Image(s)</source>
        <translation>
            <numerusform>Previous Image</numerusform>
            <numerusform>Previous Images</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>There are %n preset(s) in this group that will also be deleted.  This operation cannot be undone.</source>
        <translation>
            <numerusform>There is %n preset in this group that will also be deleted.  This operation cannot be undone.</numerusform>
            <numerusform>There are %n presets in this group that will also be deleted.  This operation cannot be undone.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>and %n more</numerusform>
            <numerusform>and %n more</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) of the job not saved.</source>
        <translation>
            <numerusform>%n photo of the job not saved.</numerusform>
            <numerusform>%n photos of the job not saved.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The preset group(s) %1 could not be saved.</source>
        <translation>
            <numerusform>The preset group %1 could not be saved.</numerusform>
            <numerusform>The preset groups %1 could not be saved.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SaveFileDialog</name>
    <message numerus="yes">
        <source>Saving %n photo(s):</source>
        <translation>
            <numerusform>Saving %n photo:</numerusform>
            <numerusform>Saving %n photos:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>VMRMainWindow</name>
    <message numerus="yes">
        <source>Corrections complete, %n photo(s) saved.</source>
        <translation>
            <numerusform>Corrections complete, %n photo saved.</numerusform>
            <numerusform>Corrections complete, %n photos saved.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Click below to close the photo(s) you just saved, or click &apos;Done&apos; to leave them open in %1.</source>
        <translation>
            <numerusform>Click below to close the photo you just saved, or click &apos;Done&apos; to leave it open in %1.</numerusform>
            <numerusform>Click below to close the photos you just saved, or click &apos;Done&apos; to leave them open in %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Done</source>
        <translation>
            <numerusform>Done</numerusform>
            <numerusform>Done</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved.</source>
        <translation>
            <numerusform>%n photo not saved.</numerusform>
            <numerusform>%n photos not saved.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Warning: %n photo(s) was not saved.  Click &apos;Leave Photo(s) Open&apos; and save again - and verify the folder where the images will be saved.</source>
        <translation>
            <numerusform>Warning: %n photo was not saved.  Click &apos;Leave Photo Open&apos; and save again - and verify the folder where the image will be saved.</numerusform>
            <numerusform>Warning: %n photos were not saved.  Click &apos;Leave Photos Open&apos; and save again - and verify the folder where the images will be saved.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Leave photo(s) open</source>
        <translation>
            <numerusform>Leave photo open</numerusform>
            <numerusform>Leave photos open</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Close photo(s)</source>
        <translation>
            <numerusform>Close photo</numerusform>
            <numerusform>Close photos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved because the save was cancelled.</source>
        <translation>
            <numerusform>%n photo not saved because the save was cancelled.</numerusform>
            <numerusform>%n photos not saved because the save was cancelled.</numerusform>
        </translation>
    </message>
</context>
</TS>
