<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Version </source>
        <translation>Version </translation>
    </message>
    <message>
        <source>About </source>
        <translation>Über </translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>Über %1</translation>
    </message>
    <message>
        <source>About Velmora Omnira</source>
        <translation>Über Velmora Omnira</translation>
    </message>
    <message>
        <source>Version 1.1.1</source>
        <translation>Version 1.1.1</translation>
    </message>
    <message>
        <source>Velmora Omnira</source>
        <translation>Velmora Omnira</translation>
    </message>
    <message>
        <source>Velmora: spend less time editing and more time doing what you love - taking amazing photos.</source>
        <translation>Velmora: weniger Zeit mit Bearbeiten, mehr Zeit für das, was Sie lieben – großartige Fotos machen.</translation>
    </message>
    <message>
        <source>Beautify &amp; Red-Eye powered by</source>
        <translation>Verschönerung und Rote-Augen-Korrektur von</translation>
    </message>
    <message>
        <source>Open Hubrix</source>
        <translation>Hubrix öffnen</translation>
    </message>
</context>
<context>
    <name>ColorSamplerWidget</name>
    <message>
        <source>colorSamplerWidget</source>
        <translation>colorSamplerWidget</translation>
    </message>
    <message>
        <source>colorSamplerWidget/currentColorLabel</source>
        <translation>colorSamplerWidget/currentColorLabel</translation>
    </message>
    <message>
        <source>colorSamplerWidget/showButton</source>
        <translation>colorSamplerWidget/showButton</translation>
    </message>
    <message>
        <source>colorSamplerWidget/colorList</source>
        <translation>colorSamplerWidget/colorList</translation>
    </message>
</context>
<context>
    <name>ColorWidget</name>
    <message>
        <source>Minimum</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Stronger</source>
        <translation>Stärker</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>Show Color</source>
        <translation>Farbe anzeigen</translation>
    </message>
    <message>
        <source>COLOR</source>
        <translation>FARBE</translation>
    </message>
    <message>
        <source>Color Restore</source>
        <translation>Farbrettung</translation>
    </message>
    <message>
        <source>Color Vibrancy</source>
        <translation>Farbdynamik</translation>
    </message>
    <message>
        <source>Fidelity</source>
        <translation>Farbtreue</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Vivid</source>
        <translation>Kräftig</translation>
    </message>
    <message>
        <source>Tint Correction</source>
        <translation>Farbstich</translation>
    </message>
    <message>
        <source>No tint detected.</source>
        <translation>Kein Farbstich erkannt.</translation>
    </message>
    <message>
        <source>Sky Enhance</source>
        <translation>Himmel</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Foliage Enhance</source>
        <translation>Laub</translation>
    </message>
    <message>
        <source>Tint has been detected</source>
        <translation>Farbstich erkannt</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keiner</translation>
    </message>
</context>
<context>
    <name>CropCustomAspectRatioDialog</name>
    <message>
        <source>Enter Custom Aspect Ratio</source>
        <translation>Eigenes Seitenverhältnis eingeben</translation>
    </message>
    <message>
        <source>Aspect Ratio:</source>
        <translation>Seitenverhältnis:</translation>
    </message>
    <message>
        <source>x</source>
        <translation>x</translation>
    </message>
</context>
<context>
    <name>CropWidget</name>
    <message>
        <source>Rotate</source>
        <translation>Drehen</translation>
    </message>
    <message>
        <source>Flip Horizontally</source>
        <translation>Horizontal spiegeln</translation>
    </message>
    <message>
        <source>Flip Vertically</source>
        <translation>Vertikal spiegeln</translation>
    </message>
    <message>
        <source>Start Cropping</source>
        <translation>Zuschneiden beginnen</translation>
    </message>
    <message>
        <source>Show Crop</source>
        <translation>Zuschneiden anzeigen</translation>
    </message>
    <message>
        <source>CROP</source>
        <translation>ZUSCHNEIDEN</translation>
    </message>
    <message>
        <source>Aspect Ratio</source>
        <translation>Seitenverhältnis</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>Free Resize</source>
        <translation>Frei</translation>
    </message>
    <message>
        <source>Transposed</source>
        <translation>Gedreht</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>16 : 10</source>
        <translation>16 : 10</translation>
    </message>
    <message>
        <source>16 : 9</source>
        <translation>16 : 9</translation>
    </message>
    <message>
        <source>7 : 5</source>
        <translation>7 : 5</translation>
    </message>
    <message>
        <source>5 : 4</source>
        <translation>5 : 4</translation>
    </message>
    <message>
        <source>4 : 3</source>
        <translation>4 : 3</translation>
    </message>
    <message>
        <source>3 : 2</source>
        <translation>3 : 2</translation>
    </message>
    <message>
        <source>1 : 1 (Square)</source>
        <translation>1 : 1 (Quadrat)</translation>
    </message>
    <message>
        <source>2 : 3</source>
        <translation>2 : 3</translation>
    </message>
    <message>
        <source>3 : 4</source>
        <translation>3 : 4</translation>
    </message>
    <message>
        <source>4 : 5</source>
        <translation>4 : 5</translation>
    </message>
    <message>
        <source>5 : 7</source>
        <translation>5 : 7</translation>
    </message>
    <message>
        <source>9 : 16</source>
        <translation>9 : 16</translation>
    </message>
    <message>
        <source>10 : 16</source>
        <translation>10 : 16</translation>
    </message>
    <message>
        <source>Reset Crop</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Apply Crop</source>
        <translation>Zuschneiden</translation>
    </message>
</context>
<context>
    <name>DetailsWidget</name>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Portrait</source>
        <translation>Porträt</translation>
    </message>
    <message>
        <source>Night</source>
        <translation>Nacht</translation>
    </message>
    <message>
        <source>Camera Phone</source>
        <translation>Handykamera</translation>
    </message>
    <message>
        <source>Strongest</source>
        <translation>Am stärksten</translation>
    </message>
    <message>
        <source>Show Details</source>
        <translation>Details anzeigen</translation>
    </message>
    <message>
        <source>DETAILS</source>
        <translation>DETAILS</translation>
    </message>
    <message>
        <source>Sharpening</source>
        <translation>Schärfen</translation>
    </message>
    <message>
        <source>Noise</source>
        <translation>Rauschen</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Details</translation>
    </message>
    <message>
        <source>No noise has been detected.</source>
        <translation>Kein Rauschen erkannt.</translation>
    </message>
    <message>
        <source>Noise has been detected.</source>
        <translation>Rauschen erkannt.</translation>
    </message>
</context>
<context>
    <name>DropNameCollisionDialog</name>
    <message>
        <source>Duplicated preset</source>
        <translation>Doppelte Vorgabe</translation>
    </message>
    <message>
        <source>There&apos;s a preset with the same name in that group. Overwrite the existing preset with the one you are dragging, or save this preset with a new name?</source>
        <translation>In dieser Gruppe gibt es bereits eine Vorgabe mit diesem Namen. Die vorhandene Vorgabe durch die gezogene überschreiben oder diese Vorgabe unter einem neuen Namen sichern?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Überschreiben</translation>
    </message>
    <message>
        <source>Change name</source>
        <translation>Umbenennen</translation>
    </message>
</context>
<context>
    <name>EyesWidget</name>
    <message>
        <source>Umbrella</source>
        <translation>Schirm</translation>
    </message>
    <message>
        <source>Ringlight</source>
        <translation>Ringlicht</translation>
    </message>
    <message>
        <source>Softbox</source>
        <translation>Softbox</translation>
    </message>
    <message>
        <source>Beauty Dish</source>
        <translation>Beauty Dish</translation>
    </message>
    <message>
        <source>Outdoors</source>
        <translation>Im Freien</translation>
    </message>
    <message>
        <source>EYES</source>
        <translation>AUGEN</translation>
    </message>
    <message>
        <source>Auto Red-Eye</source>
        <translation>Rote Augen automatisch</translation>
    </message>
    <message>
        <source>Eye Enhance</source>
        <translation>Augen betonen</translation>
    </message>
    <message>
        <source>Eye Enlarge</source>
        <translation>Augen vergrößern</translation>
    </message>
    <message>
        <source>Dark Circles</source>
        <translation>Augenringe</translation>
    </message>
    <message>
        <source>Catchlights</source>
        <translation>Augenlichter</translation>
    </message>
</context>
<context>
    <name>FaceCreationHint</name>
    <message>
        <source>This face is already marked. Click the left eye of a face without a box.</source>
        <translation>Dieses Gesicht ist schon markiert. Klicken Sie auf das linke Auge eines Gesichts ohne Rahmen.</translation>
    </message>
</context>
<context>
    <name>FaceSelectionWidget</name>
    <message numerus="yes">
        <source>FACE SELECTION (%1 found)</source>
        <translation>
            <numerusform>GESICHTER (%1 gefunden)</numerusform>
            <numerusform>GESICHTER (%1 gefunden)</numerusform>
        </translation>
    </message>
    <message>
        <source>FACE SELECTION</source>
        <translation>GESICHTER</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Select a face to zoom and pan&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Gesicht wählen, um es heranzuzoomen&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Show &amp;&amp; Adjust Control Points</source>
        <translation>Kontrollpunkte zeigen &amp;&amp; anpassen</translation>
    </message>
    <message>
        <source>Face, Blink, Smile Detection</source>
        <translation>Gesichts-, Blinzel-, Lächelerkennung</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Shows faces, eyes, and smiles detected by the Face Detection library, available in the Velmora SDK.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zeigt Gesichter, Augen und Lächeln, die die Gesichtserkennungsbibliothek des Velmora SDK erkannt hat.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Reset Faces</source>
        <translation>Gesichter zurücksetzen</translation>
    </message>
    <message>
        <source>Manually Add Face</source>
        <translation>Gesicht hinzufügen</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Click here, then click the left eye, then right eye in faces that were not automatically detected&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Hier klicken, dann bei nicht automatisch erkannten Gesichtern auf das linke und danach auf das rechte Auge klicken&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Übernehmen</translation>
    </message>
    <message>
        <source>Click the left eye, then the right eye in a face that was not automatically detected.</source>
        <translation>Klicken Sie bei einem nicht automatisch erkannten Gesicht auf das linke und danach auf das rechte Auge.</translation>
    </message>
    <message>
        <source>No faces detected</source>
        <translation>Keine Gesichter erkannt</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Shows faces, eyes, and smiles detected by the Face Detection library, available in the Velmora SDK.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Zeigt Gesichter, Augen und Lächeln, die die Gesichtserkennungsbibliothek des Velmora SDK erkannt hat.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Click the left eye, then the right eye in a face that was not automatically detected.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Klicken Sie bei einem nicht automatisch erkannten Gesicht auf das linke und danach auf das rechte Auge.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>FaceWidget</name>
    <message>
        <source>Fine</source>
        <translation>Fein</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Mittel</translation>
    </message>
    <message>
        <source>Coarse</source>
        <translation>Grob</translation>
    </message>
    <message>
        <source>FACE</source>
        <translation>GESICHT</translation>
    </message>
    <message>
        <source>Face Contouring</source>
        <translation>Konturieren</translation>
    </message>
    <message>
        <source>Teeth Whitening</source>
        <translation>Zähne bleichen</translation>
    </message>
    <message>
        <source>Lip Sharpening</source>
        <translation>Lippen schärfen</translation>
    </message>
</context>
<context>
    <name>FilmStripWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>FinishingToolsWidget</name>
    <message>
        <source>Show Finishing Tools</source>
        <translation>Feinschliff anzeigen</translation>
    </message>
    <message>
        <source>FINISHING TOOLS</source>
        <translation>FEINSCHLIFF</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Mischen</translation>
    </message>
    <message>
        <source>Color Temp</source>
        <translation>Farbtemp.</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Tönung</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Blacks</source>
        <translation>Schwarz</translation>
    </message>
    <message>
        <source>Shadows</source>
        <translation>Tiefen</translation>
    </message>
    <message>
        <source>Highlights</source>
        <translation>Lichter</translation>
    </message>
    <message>
        <source>Whites</source>
        <translation>Weiß</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Sättigung</translation>
    </message>
    <message>
        <source>Vibrance</source>
        <translation>Dynamik</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Kontrast</translation>
    </message>
</context>
<context>
    <name>FloatingWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>floatingWidget</source>
        <translation>floatingWidget</translation>
    </message>
    <message>
        <source>floatingWidget/uberStrength</source>
        <translation>floatingWidget/uberStrength</translation>
    </message>
    <message>
        <source>floatingWidget/looksStrength</source>
        <translation>floatingWidget/looksStrength</translation>
    </message>
</context>
<context>
    <name>FoundationWidget</name>
    <message>
        <source>White</source>
        <translation>Weiß</translation>
    </message>
    <message>
        <source>Pale</source>
        <translation>Blass</translation>
    </message>
    <message>
        <source>Warm</source>
        <translation>Warm</translation>
    </message>
    <message>
        <source>Tan</source>
        <translation>Gebräunt</translation>
    </message>
    <message>
        <source>Foundation</source>
        <translation>Grundierung</translation>
    </message>
</context>
<context>
    <name>GenericToolWidget</name>
    <message>
        <source>None</source>
        <translation>Keiner</translation>
    </message>
</context>
<context>
    <name>GraduatedFilterWidget</name>
    <message>
        <source>Show Graduated Filter</source>
        <translation>Verlaufsfilter anzeigen</translation>
    </message>
    <message>
        <source>Show Graduated Filter Adjustments</source>
        <translation>Verlaufsfilter-Anpassungen anzeigen</translation>
    </message>
    <message>
        <source>GRADUATED FILTER</source>
        <translation>VERLAUFSFILTER</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Mischen</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Vorgabe</translation>
    </message>
    <message>
        <source>Shape</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>Radial Gradient</source>
        <translation>Radial</translation>
    </message>
    <message>
        <source>Linear Gradient</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>Place Center</source>
        <translation>Mitte setzen</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Feather</source>
        <translation>Weiche Kante</translation>
    </message>
    <message>
        <source>Rotation</source>
        <translation>Drehung</translation>
    </message>
    <message>
        <source>INSIDE</source>
        <translation>INNEN</translation>
    </message>
    <message>
        <source>OUTSIDE</source>
        <translation>AUSSEN</translation>
    </message>
    <message>
        <source>Swap settings on layers, and select the other layer</source>
        <translation>Einstellungen der Ebenen tauschen und die andere Ebene wählen</translation>
    </message>
    <message>
        <source>Sky Enhance</source>
        <translation>Himmel</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Foliage Enhance</source>
        <translation>Laub</translation>
    </message>
    <message>
        <source>TOP</source>
        <translation>OBEN</translation>
    </message>
    <message>
        <source>BOTTOM</source>
        <translation>UNTEN</translation>
    </message>
    <message>
        <source>Color Temp</source>
        <translation>Farbtemp.</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Tönung</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Blacks</source>
        <translation>Schwarz</translation>
    </message>
    <message>
        <source>Shadows</source>
        <translation>Tiefen</translation>
    </message>
    <message>
        <source>Highlights</source>
        <translation>Lichter</translation>
    </message>
    <message>
        <source>Whites</source>
        <translation>Weiß</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Sättigung</translation>
    </message>
    <message>
        <source>Color Vibrance</source>
        <translation>Farbdynamik</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Kontrast</translation>
    </message>
</context>
<context>
    <name>Histogram</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>Invalid histogram data.</source>
        <translation>Ungültige Histogrammdaten.</translation>
    </message>
</context>
<context>
    <name>HistogramWidget</name>
    <message>
        <source>HISTOGRAM</source>
        <translation>HISTOGRAMM</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Highlight pure black content in the preview image&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Reines Schwarz in der Vorschau hervorheben&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Highlight pure white content in the preview image&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Reines Weiß in der Vorschau hervorheben&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>HsbColorWidget</name>
    <message>
        <source>hsbColorWidget</source>
        <translation>hsbColorWidget</translation>
    </message>
    <message>
        <source>H</source>
        <translation>H</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>hsbColorWidget/%1</source>
        <translation>hsbColorWidget/%1</translation>
    </message>
</context>
<context>
    <name>ImageArea</name>
    <message>
        <source>Applying Velmora</source>
        <translation>Velmora wird angewendet</translation>
    </message>
</context>
<context>
    <name>JobDialog</name>
    <message>
        <source>Corrected</source>
        <translation>Korrigiert</translation>
    </message>
    <message>
        <source>Originals</source>
        <translation>Originale</translation>
    </message>
    <message>
        <source>Please enter your Kadrix account info and Order ID</source>
        <translation>Bitte geben Sie Ihre Kadrix-Kontodaten und die Auftragsnummer ein</translation>
    </message>
    <message>
        <source>Select Source folder</source>
        <translation>Quellordner wählen</translation>
    </message>
    <message>
        <source>Select folder</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>You don&apos;t have write permissions for this folder.</source>
        <translation>Sie haben keine Schreibrechte für diesen Ordner.</translation>
    </message>
    <message>
        <source>Please select a different one.</source>
        <translation>Bitte wählen Sie einen anderen.</translation>
    </message>
    <message>
        <source>Kadrix server</source>
        <translation>Kadrix-Server</translation>
    </message>
    <message>
        <source>Enter custom Kadrix server</source>
        <translation>Eigenen Kadrix-Server eingeben</translation>
    </message>
    <message>
        <source>Session Configuration</source>
        <translation>Sitzung einrichten</translation>
    </message>
    <message>
        <source>Source Folder</source>
        <translation>Quellordner</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Wählen</translation>
    </message>
    <message>
        <source>Include subfolders</source>
        <translation>Unterordner einbeziehen</translation>
    </message>
    <message>
        <source>Preset Group</source>
        <translation>Vorgabengruppe</translation>
    </message>
    <message>
        <source>Preset to apply</source>
        <translation>Anzuwendende Vorgabe</translation>
    </message>
    <message>
        <source>Output files</source>
        <translation>Ausgabedateien</translation>
    </message>
    <message>
        <source>Specify folder</source>
        <translation>Ordner angeben</translation>
    </message>
    <message>
        <source>Relative to input folder</source>
        <translation>Relativ zum Eingabeordner</translation>
    </message>
    <message>
        <source>Relative path cannot be empty!</source>
        <translation>Der relative Pfad darf nicht leer sein!</translation>
    </message>
    <message>
        <source>Overwrite original</source>
        <translation>Original überschreiben</translation>
    </message>
    <message>
        <source>Original files</source>
        <translation>Originaldateien</translation>
    </message>
    <message>
        <source>Move to specific folder</source>
        <translation>In bestimmten Ordner verschieben</translation>
    </message>
    <message>
        <source>Delete original</source>
        <translation>Original löschen</translation>
    </message>
    <message>
        <source>Leave original in folder</source>
        <translation>Original im Ordner lassen</translation>
    </message>
    <message>
        <source>Kadrix Verdane Uploader</source>
        <translation>Kadrix Verdane Uploader</translation>
    </message>
    <message>
        <source>Enable auto-upload after corrections</source>
        <translation>Nach den Korrekturen automatisch hochladen</translation>
    </message>
    <message>
        <source>New to Kadrix?</source>
        <translation>Neu bei Kadrix?</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Kadrix Username</source>
        <translation>Kadrix-Benutzername</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>Kadrix Password</source>
        <translation>Kadrix-Passwort</translation>
    </message>
    <message>
        <source>Order ID:</source>
        <translation>Auftragsnummer:</translation>
    </message>
    <message>
        <source>Unique Order ID</source>
        <translation>Eindeutige Auftragsnummer</translation>
    </message>
    <message>
        <source>Priority:</source>
        <translation>Priorität:</translation>
    </message>
    <message>
        <source>Kadrix server:</source>
        <translation>Kadrix-Server:</translation>
    </message>
    <message>
        <source>Edit custom server</source>
        <translation>Eigenen Server bearbeiten</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Click to setup Darrow for a ROES-based workflow.  This overwrites the original file and backs up the original to a subfolder called &amp;quot;original-backup&amp;quot;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Klicken, um Darrow für einen ROES-Arbeitsablauf einzurichten. Dabei wird die Originaldatei überschrieben und eine Kopie des Originals im Unterordner &amp;quot;original-backup&amp;quot; abgelegt&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>JobSaveFilesTask</name>
    <message>
        <source>the job gives no place to save it</source>
        <translation>der Auftrag nennt keinen Ort zum Speichern</translation>
    </message>
    <message>
        <source>its back-up could not be written to %1: %2</source>
        <translation>seine Sicherungskopie konnte nicht nach %1 geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>LRMainWindow</name>
    <message>
        <source>Processing files...</source>
        <translation>Dateien werden verarbeitet …</translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) could not be written and keep their old content.</source>
        <translation>
            <numerusform>%n Foto konnte nicht geschrieben werden und behält seinen alten Inhalt.</numerusform>
            <numerusform>%n Fotos konnten nicht geschrieben werden und behalten ihren alten Inhalt.</numerusform>
        </translation>
    </message>
    <message>
        <source>These corrections could not be kept for the next start.</source>
        <translation>Diese Korrekturen konnten nicht für den nächsten Start gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>LooksViewWidget</name>
    <message>
        <source>LOOKs</source>
        <translation>LOOKs</translation>
    </message>
    <message>
        <source>Buy more</source>
        <translation>Mehr kaufen</translation>
    </message>
    <message>
        <source>LOOKS</source>
        <translation>LOOKS</translation>
    </message>
    <message>
        <source>Browse LOOKs visually</source>
        <translation>LOOKs als Bilder durchsuchen</translation>
    </message>
    <message>
        <source>Browse LOOks in a list</source>
        <translation>LOOKs als Liste durchsuchen</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>LooksWidget</name>
    <message>
        <source>Show Looks</source>
        <translation>Looks anzeigen</translation>
    </message>
    <message>
        <source>LOOKS</source>
        <translation>LOOKS</translation>
    </message>
    <message>
        <source>LOOKs</source>
        <translation>LOOKs</translation>
    </message>
    <message>
        <source>Group</source>
        <translation>Gruppe</translation>
    </message>
    <message>
        <source>LOOK</source>
        <translation>LOOK</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Buy More...</source>
        <translation>Mehr kaufen</translation>
    </message>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Velmora Omnira V3</source>
        <translation>Velmora Omnira V3</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Alle sichern</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Sichern</translation>
    </message>
    <message>
        <source>Save/Next Page</source>
        <translation>Sichern/Weiter</translation>
    </message>
    <message>
        <source>Close and Save</source>
        <translation>Sichern und schließen</translation>
    </message>
    <message numerus="yes">
        <source>Next Image(s)</source>
        <translation>
            <numerusform>Nächstes Bild</numerusform>
            <numerusform>Nächste Bilder</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Previous Image(s)</source>
        <translation>
            <numerusform>Vorheriges Bild</numerusform>
            <numerusform>Vorherige Bilder</numerusform>
        </translation>
    </message>
    <message>
        <source>About v:</source>
        <translation>Über v:</translation>
    </message>
    <message>
        <source>Files are in unsupported format, the application will close</source>
        <translation>Die Dateien haben ein nicht unterstütztes Format, das Programm wird beendet</translation>
    </message>
    <message>
        <source>One or more files are in unsupported format</source>
        <translation>Mindestens eine Datei hat ein nicht unterstütztes Format</translation>
    </message>
    <message>
        <source>loading...</source>
        <translation>wird geladen …</translation>
    </message>
    <message>
        <source>Export API Parameters To</source>
        <translation>API-Parameter exportieren nach</translation>
    </message>
    <message>
        <source>API parameters successfully exported to:
%1</source>
        <translation>API-Parameter exportiert nach:
%1</translation>
    </message>
    <message>
        <source>Failed to export API to:
%1</source>
        <translation>API-Export fehlgeschlagen nach:
%1</translation>
    </message>
    <message>
        <source>There&apos;s a preset with the same name in the shared presets file. Overwrite the existing preset, or save this preset with a new name?</source>
        <translation>In der gemeinsamen Vorgabendatei gibt es bereits eine Vorgabe mit diesem Namen. Die vorhandene Vorgabe überschreiben oder diese Vorgabe unter einem neuen Namen sichern?</translation>
    </message>
    <message>
        <source>Preset successfully exported to Tessik</source>
        <translation>Vorgabe nach Tessik exportiert</translation>
    </message>
    <message>
        <source>failed exporting preset</source>
        <translation>Export der Vorgabe fehlgeschlagen</translation>
    </message>
    <message>
        <source>The preset was exported to:
%1

Please launch Velmora Tessik and you&apos;ll find your new preset there.</source>
        <translation>Die Vorgabe wurde exportiert nach:
%1

Starten Sie Velmora Tessik, dort finden Sie Ihre neue Vorgabe.</translation>
    </message>
    <message>
        <source>Open Batchwell</source>
        <translation>Batchwell öffnen</translation>
    </message>
    <message>
        <source>Click to Learn more about Batchwell Processing</source>
        <translation>Klicken, um mehr über die Batchwell-Verarbeitung zu erfahren</translation>
    </message>
    <message>
        <source>About Batchwell Processing</source>
        <translation>Über die Batchwell-Verarbeitung</translation>
    </message>
    <message>
        <source>This new technology is not available yet for API or use in Tessik.
Interested?  Please let us know!  
Would you like to see what they do?</source>
        <translation>Diese neue Technik gibt es noch nicht für die API oder in Tessik.
Interessiert? Sagen Sie es uns!
Möchten Sie sehen, was sie leistet?</translation>
    </message>
    <message>
        <source>MainWindow/</source>
        <translation>MainWindow/</translation>
    </message>
    <message>
        <source>%1 was asked to start a new job.</source>
        <translation>%1 soll einen neuen Auftrag beginnen.</translation>
    </message>
    <message>
        <source>Should %1 close the current job and open the new job?</source>
        <translation>Soll %1 den laufenden Auftrag schließen und den neuen öffnen?</translation>
    </message>
    <message>
        <source>Preset group requested in job manifest does not exist. </source>
        <translation>Die im Auftrag verlangte Vorgabengruppe gibt es nicht. </translation>
    </message>
    <message>
        <source>Preset requested in job manifest does not exist. </source>
        <translation>Die im Auftrag verlangte Vorgabe gibt es nicht. </translation>
    </message>
    <message>
        <source>Output folder requested in job manifest is not writable. </source>
        <translation>In den im Auftrag verlangten Ausgabeordner kann nicht geschrieben werden. </translation>
    </message>
    <message>
        <source>Backup folder requested in job manifest is not writable. </source>
        <translation>In den im Auftrag verlangten Backup-Ordner kann nicht geschrieben werden. </translation>
    </message>
    <message>
        <source>Failed to load job manifest:</source>
        <translation>Auftrag konnte nicht geladen werden:</translation>
    </message>
    <message>
        <source>Darrow</source>
        <translation>Darrow</translation>
    </message>
    <message>
        <source>This will terminate your current session.
Any unsaved changes will be lost.</source>
        <translation>Damit endet Ihre laufende Sitzung.
Nicht gesicherte Änderungen gehen verloren.</translation>
    </message>
    <message>
        <source>Select Source folder</source>
        <translation>Quellordner wählen</translation>
    </message>
    <message>
        <source>Saving images...</source>
        <translation>Bilder werden gesichert …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Supported files formats are: </source>
        <translation>Unterstützte Dateiformate: </translation>
    </message>
    <message>
        <source>Select one or more files to open</source>
        <translation>Eine oder mehrere Dateien zum Öffnen wählen</translation>
    </message>
    <message>
        <source>You are opening RAW files. Would you like to develop them in the RAW Editor or open them with default settings?</source>
        <translation>Sie öffnen RAW-Dateien. Möchten Sie sie im RAW-Editor entwickeln oder mit den Standardeinstellungen öffnen?</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Develop</source>
        <translation>Entwickeln</translation>
    </message>
    <message>
        <source>Remember this choice</source>
        <translation>Diese Wahl merken</translation>
    </message>
    <message>
        <source>Saving: %1</source>
        <translation>Sichern: %1</translation>
    </message>
    <message>
        <source>New preset</source>
        <translation>Neue Vorgabe</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the preset:
&apos;%1&apos;?</source>
        <translation>Möchten Sie die Vorgabe wirklich löschen:
„%1“?</translation>
    </message>
    <message>
        <source>This operation cannot be undone.</source>
        <translation>Dieser Vorgang kann nicht rückgängig gemacht werden.</translation>
    </message>
    <message numerus="yes">
        <source>There are %n preset(s) in this group that will also be deleted.  This operation cannot be undone.</source>
        <translation>
            <numerusform>Diese Gruppe enthält %n Vorgabe, die ebenfalls gelöscht wird. Dieser Vorgang kann nicht rückgängig gemacht werden.</numerusform>
            <numerusform>Diese Gruppe enthält %n Vorgaben, die ebenfalls gelöscht werden. Dieser Vorgang kann nicht rückgängig gemacht werden.</numerusform>
        </translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>&amp;Über</translation>
    </message>
    <message>
        <source>&amp;Open...</source>
        <translation>Ö&amp;ffnen …</translation>
    </message>
    <message>
        <source>S&amp;ync Settings</source>
        <translation>Einstellungen s&amp;ynchronisieren</translation>
    </message>
    <message>
        <source>Apply current settings to all remaining photos</source>
        <translation>Aktuelle Einstellungen auf alle übrigen Fotos anwenden</translation>
    </message>
    <message>
        <source>&amp;Copy Settings</source>
        <translation>Einstellungen &amp;kopieren</translation>
    </message>
    <message>
        <source>Copy current settings</source>
        <translation>Aktuelle Einstellungen kopieren</translation>
    </message>
    <message>
        <source>&amp;Paste Settings</source>
        <translation>Einstellungen &amp;einfügen</translation>
    </message>
    <message>
        <source>Paste settings to current image</source>
        <translation>Einstellungen in das aktuelle Bild einfügen</translation>
    </message>
    <message>
        <source>Ctrl+V</source>
        <translation>Ctrl+V</translation>
    </message>
    <message>
        <source>&amp;Print...</source>
        <translation>&amp;Drucken …</translation>
    </message>
    <message>
        <source>&amp;Single View</source>
        <translation>&amp;Einzelansicht</translation>
    </message>
    <message>
        <source>&amp;Dual View</source>
        <translation>&amp;Doppelansicht</translation>
    </message>
    <message>
        <source>&amp;First Image</source>
        <translation>E&amp;rstes Bild</translation>
    </message>
    <message>
        <source>&amp;Previous Image</source>
        <translation>&amp;Vorheriges Bild</translation>
    </message>
    <message>
        <source>&amp;Next Image</source>
        <translation>&amp;Nächstes Bild</translation>
    </message>
    <message>
        <source>&amp;Last Image</source>
        <translation>&amp;Letztes Bild</translation>
    </message>
    <message>
        <source>User &amp;Manual</source>
        <translation>&amp;Benutzerhandbuch</translation>
    </message>
    <message>
        <source>Get &amp;Support</source>
        <translation>&amp;Support erhalten</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Sichern</translation>
    </message>
    <message>
        <source>Save current files</source>
        <translation>Aktuelle Dateien sichern</translation>
    </message>
    <message>
        <source>S&amp;ave As...</source>
        <translation>Sichern &amp;unter …</translation>
    </message>
    <message>
        <source>Save current files without using default settings</source>
        <translation>Aktuelle Dateien ohne die Standardeinstellungen sichern</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>Sch&amp;ließen</translation>
    </message>
    <message>
        <source>C&amp;lose All</source>
        <translation>Alle sc&amp;hließen</translation>
    </message>
    <message>
        <source>Face, Blink, Smile Detection</source>
        <translation>Gesichts-, Blinzel-, Lächelerkennung</translation>
    </message>
    <message>
        <source>Sa&amp;ve All</source>
        <translation>&amp;Alle sichern</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Export To API</source>
        <translation>Für die API exportieren</translation>
    </message>
    <message>
        <source>&amp;6-Up View</source>
        <translation>&amp;6er-Ansicht</translation>
    </message>
    <message>
        <source>&amp;Save and Close</source>
        <translation>Sichern und s&amp;chließen</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘ON’ images are zoomed to fill the preview area by default (smaller side set to image frame size). When &apos;OFF&apos;, then larger edge set to image frame size.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Wenn „EIN“, füllen Bilder die Vorschau standardmäßig aus (die kürzere Seite füllt den Bildrahmen). Wenn „AUS“, füllt die längere Seite den Bildrahmen.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘ON’ in 6-up mode any pan / zoom / before-after moves on the selected image will apply to the other 5 images as well.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Wenn „EIN“, gelten in der 6er-Ansicht Verschieben, Zoomen und Vorher-nachher-Teilung des gewählten Bildes auch für die anderen 5 Bilder.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Single Image view, reset zoom and the Before/After handle position&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zur Einzelansicht wechseln, Zoom und Vorher-nachher-Teiler zurücksetzen&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;When ‘ON’, show all sets of Quick Correct buttons.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Wenn „EIN“, alle Schnellkorrektur-Tasten zeigen.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘On’, show both highlight and shadow clipping warnings on all preview images.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Wenn „EIN“, Beschneidungswarnungen für Lichter und Tiefen in allen Vorschaubildern zeigen.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Single Image view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zur Einzelansicht wechseln&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Dual Image view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zur Doppelansicht wechseln&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to 6-up view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Zur 6er-Ansicht wechseln&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>100%</source>
        <translation>100%</translation>
    </message>
    <message>
        <source>Close And Save</source>
        <translation>Sichern und schließen</translation>
    </message>
    <message>
        <source>Learn</source>
        <translation>Info</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Anwenden</translation>
    </message>
    <message>
        <source>NAVIGATOR</source>
        <translation>NAVIGATOR</translation>
    </message>
    <message>
        <source>Zoom percent</source>
        <translation>Zoomstufe</translation>
    </message>
    <message>
        <source>DISABLE NEW ADJUSTMENTS</source>
        <translation>NEUE ANPASSUNGEN AUS</translation>
    </message>
    <message>
        <source>AUTO COLLAPSE ADJUSTMENT PANELS</source>
        <translation>BEREICHE AUTOMATISCH EINKLAPPEN</translation>
    </message>
    <message>
        <source>Undo the last action</source>
        <translation>Letzte Aktion rückgängig machen</translation>
    </message>
    <message>
        <source>Redo the last action</source>
        <translation>Letzte Aktion wiederholen</translation>
    </message>
    <message>
        <source>Sync Settings</source>
        <translation>Einstellungen synchronisieren</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Apply current settings to all remaining photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Aktuelle Einstellungen auf alle übrigen Fotos anwenden&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Batchwell</source>
        <translation>Batchwell</translation>
    </message>
    <message>
        <source>loading..</source>
        <translation>wird geladen …</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Open Hubrix</source>
        <translation>Hubrix öffnen</translation>
    </message>
    <message>
        <source>&lt;P&gt;Click to open Hubrix to check for updates or browse other products&lt;/p&gt;</source>
        <translation>&lt;P&gt;Klicken, um in Hubrix nach Aktualisierungen zu suchen oder weitere Produkte anzusehen&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ansicht</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 (to %2): %3</source>
        <translation>%1 (nach %2): %3</translation>
    </message>
    <message>
        <source>no target</source>
        <translation>kein Ziel</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>und %n weiteres</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) of the job not saved.</source>
        <translation>
            <numerusform>%n Foto des Auftrags nicht gesichert.</numerusform>
            <numerusform>%n Fotos des Auftrags nicht gesichert.</numerusform>
        </translation>
    </message>
    <message>
        <source>They stay in the job with their corrections. Save them again once the folder can be written to.</source>
        <translation>Sie bleiben mit ihren Korrekturen im Auftrag. Sichern Sie sie erneut, sobald in den Ordner geschrieben werden kann.</translation>
    </message>
    <message>
        <source>Favourites: %1</source>
        <translation>Favoriten: %1</translation>
    </message>
    <message>
        <source>Favourites: the settings file could not be written.</source>
        <translation>Favoriten: Die Einstellungsdatei konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>Your favourites could not be saved.</source>
        <translation>Ihre Favoriten konnten nicht gesichert werden.</translation>
    </message>
    <message numerus="yes">
        <source>The preset group(s) %1 could not be saved.</source>
        <translation>
            <numerusform>Die Vorgabengruppe %1 konnte nicht gesichert werden.</numerusform>
            <numerusform>Die Vorgabengruppen %1 konnten nicht gesichert werden.</numerusform>
        </translation>
    </message>
    <message>
        <source>What was saved before is kept. The changes are saved again with your next change and when %1 closes.</source>
        <translation>Der zuvor gesicherte Stand bleibt erhalten. Die Änderungen werden bei Ihrer nächsten Änderung und beim Schließen von %1 erneut gesichert.</translation>
    </message>
    <message>
        <source>The preset group “%1” could not be taken out of its file.</source>
        <translation>Die Vorgabengruppe „%1“ konnte nicht aus ihrer Datei entfernt werden.</translation>
    </message>
    <message>
        <source>%1 is damaged; the presets before the damage are shown.</source>
        <translation>%1 ist beschädigt; die Vorgaben vor der beschädigten Stelle werden angezeigt.</translation>
    </message>
    <message>
        <source>%1 is damaged; the presets before the damage are shown, and the whole file is kept as %2.</source>
        <translation>%1 ist beschädigt; die Vorgaben vor der beschädigten Stelle werden angezeigt, und die ganze Datei bleibt als %2 erhalten.</translation>
    </message>
    <message>
        <source>Some of your presets could not be read.</source>
        <translation>Einige Ihrer Vorgaben konnten nicht gelesen werden.</translation>
    </message>
</context>
<context>
    <name>MakeupWidget</name>
    <message>
        <source>Face Only</source>
        <translation>Nur Gesicht</translation>
    </message>
    <message>
        <source>Full Body</source>
        <translation>Ganzer Körper</translation>
    </message>
    <message>
        <source>MAKEUP</source>
        <translation>MAKE-UP</translation>
    </message>
    <message>
        <source>Skin Toning</source>
        <translation>Hautton</translation>
    </message>
    <message>
        <source>Toning Area</source>
        <translation>Bereich</translation>
    </message>
    <message>
        <source>Foundation Color</source>
        <translation>Grundierung</translation>
    </message>
    <message>
        <source>Blush</source>
        <translation>Rouge</translation>
    </message>
    <message>
        <source>Blush Color</source>
        <translation>Rougefarbe</translation>
    </message>
</context>
<context>
    <name>NewPresetDialog</name>
    <message>
        <source>Save preset</source>
        <translation>Vorgabe sichern</translation>
    </message>
    <message>
        <source>Preset Name:</source>
        <translation>Name der Vorgabe:</translation>
    </message>
    <message>
        <source>Enter a preset name</source>
        <translation>Namen der Vorgabe eingeben</translation>
    </message>
    <message>
        <source>Select a group or type a new group name:</source>
        <translation>Gruppe wählen oder neuen Gruppennamen eingeben:</translation>
    </message>
    <message>
        <source>Pick a preset group, or type a new group name here</source>
        <translation>Vorgabengruppe wählen oder hier einen neuen Gruppennamen eingeben</translation>
    </message>
    <message>
        <source>Icon</source>
        <translation>Symbol</translation>
    </message>
    <message>
        <source>Describe this preset here (optional)</source>
        <translation>Beschreiben Sie diese Vorgabe hier (optional)</translation>
    </message>
    <message>
        <source>Export To API</source>
        <translation>Für die API exportieren</translation>
    </message>
    <message>
        <source>Export To Tessik</source>
        <translation>Nach Tessik exportieren</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Sichern</translation>
    </message>
    <message>
        <source>My Presets</source>
        <translation>Meine Vorgaben</translation>
    </message>
</context>
<context>
    <name>OpenFileBrowserWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Load the previous photo&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Vorheriges Foto laden&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Load the next photo&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Nächstes Foto laden&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
</context>
<context>
    <name>PageItemWidget</name>
    <message>
        <source>pageItemWidget</source>
        <translation>pageItemWidget</translation>
    </message>
    <message>
        <source>pageItemWidget/imageArea</source>
        <translation>pageItemWidget/imageArea</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>E</source>
        <translation>E</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
    <message>
        <source>G</source>
        <translation>G</translation>
    </message>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>pageItemWidget/</source>
        <translation>pageItemWidget/</translation>
    </message>
</context>
<context>
    <name>PreprocessWidget</name>
    <message>
        <source>Show Preprocessing</source>
        <translation>Vorverarbeitung anzeigen</translation>
    </message>
    <message>
        <source>PREPROCESSING</source>
        <translation>VORVERARBEITUNG</translation>
    </message>
    <message>
        <source>Image Rescue</source>
        <translation>Bildrettung</translation>
    </message>
    <message>
        <source>Exposure Value</source>
        <translation>Lichtwert</translation>
    </message>
    <message>
        <source>Neutral Density</source>
        <translation>Graufilter</translation>
    </message>
    <message>
        <source>Corrective Filter</source>
        <translation>Korrekturfilter</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Stärke</translation>
    </message>
</context>
<context>
    <name>PresetWidget</name>
    <message>
        <source>+ Add or edit a preset</source>
        <translation>+ Vorgabe hinzufügen oder bearbeiten</translation>
    </message>
    <message>
        <source>+ Add a group</source>
        <translation>+ Gruppe hinzufügen</translation>
    </message>
    <message>
        <source>   Export presets</source>
        <translation>   Vorgaben exportieren</translation>
    </message>
    <message>
        <source>   Import presets</source>
        <translation>   Vorgaben importieren</translation>
    </message>
    <message>
        <source>   Buy more</source>
        <translation>   Mehr kaufen</translation>
    </message>
    <message>
        <source>PRESETS</source>
        <translation>VORGABEN</translation>
    </message>
    <message>
        <source>Browse presets visually</source>
        <translation>Vorgaben als Bilder durchsuchen</translation>
    </message>
    <message>
        <source>Browse presets in a list</source>
        <translation>Vorgaben als Liste durchsuchen</translation>
    </message>
    <message>
        <source>Enter a group name</source>
        <translation>Gruppennamen eingeben</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Export presets</source>
        <translation>Vorgaben exportieren</translation>
    </message>
    <message>
        <source>edited</source>
        <translation>bearbeitet</translation>
    </message>
    <message>
        <source>Export to file…</source>
        <translation>In Datei exportieren …</translation>
    </message>
    <message>
        <source>The presets could not be exported to %1.</source>
        <translation>Die Vorgaben konnten nicht nach %1 exportiert werden.</translation>
    </message>
    <message>
        <source>Import presets</source>
        <translation>Vorgaben importieren</translation>
    </message>
    <message>
        <source>Imported Presets</source>
        <translation>Importierte Vorgaben</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Heavy Portrait Vignette</source>
        <translation>Porträtvignette stark</translation>
    </message>
    <message>
        <source>Light Portrait Vignette</source>
        <translation>Porträtvignette leicht</translation>
    </message>
    <message>
        <source>Brighten Edges Vignette</source>
        <translation>Helle Ränder</translation>
    </message>
    <message>
        <source>Edge Depth Vignette</source>
        <translation>Randtiefe</translation>
    </message>
    <message>
        <source>Center Boost Vignette</source>
        <translation>Mitte betonen</translation>
    </message>
    <message>
        <source>Reset Vignette</source>
        <translation>Ohne Vignette</translation>
    </message>
    <message>
        <source>Blue Sky Field Gradient</source>
        <translation>Himmel über Feld</translation>
    </message>
    <message>
        <source>Desert Landscape Gradient</source>
        <translation>Wüstenlandschaft</translation>
    </message>
    <message>
        <source>Amber Field Gradient</source>
        <translation>Bernsteinfeld</translation>
    </message>
    <message>
        <source>Waterfront Gradient</source>
        <translation>Ufer</translation>
    </message>
    <message>
        <source>Shadow Floor Gradient</source>
        <translation>Schattiger Boden</translation>
    </message>
    <message>
        <source>Reset Linear Gradient</source>
        <translation>Ohne Verlauf</translation>
    </message>
</context>
<context>
    <name>QuickCorrectWidget</name>
    <message>
        <source>Show Quick Corrections</source>
        <translation>Schnellkorrekturen anzeigen</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Stärke</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
    <message>
        <source>G</source>
        <translation>G</translation>
    </message>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>QUICK CORRECTIONS</source>
        <translation>SCHNELLKORREKTUREN</translation>
    </message>
    <message>
        <source>Strength: 100</source>
        <translation>Stärke: 100</translation>
    </message>
    <message>
        <source>Exposure: 100</source>
        <translation>Belichtung: 100</translation>
    </message>
    <message>
        <source>R: 0</source>
        <translation>R: 0</translation>
    </message>
    <message>
        <source>G: 0</source>
        <translation>G: 0</translation>
    </message>
    <message>
        <source>B: 0</source>
        <translation>B: 0</translation>
    </message>
    <message>
        <source>SKIP</source>
        <translation>AUSLASSEN</translation>
    </message>
    <message>
        <source>SYNC</source>
        <translation>SYNCHR.</translation>
    </message>
    <message>
        <source>COPY</source>
        <translation>KOPIEREN</translation>
    </message>
    <message>
        <source>PASTE</source>
        <translation>EINFÜGEN</translation>
    </message>
</context>
<context>
    <name>RAWAdjustmentsWidget</name>
    <message>
        <source>Open in RAW Editor</source>
        <translation>Im RAW-Editor öffnen</translation>
    </message>
    <message>
        <source>Open in Velmora</source>
        <translation>In Velmora öffnen</translation>
    </message>
    <message>
        <source>Ask when I open RAW files</source>
        <translation>Beim Öffnen von RAW-Dateien fragen</translation>
    </message>
    <message>
        <source>Action to take when loading RAW files:</source>
        <translation>Beim Laden von RAW-Dateien:</translation>
    </message>
    <message>
        <source>RAW ADJUSTMENTS</source>
        <translation>RAW-ANPASSUNGEN</translation>
    </message>
    <message>
        <source>Reprocess RAW File</source>
        <translation>RAW-Datei neu entwickeln</translation>
    </message>
    <message>
        <source>Reprocess All RAW Files</source>
        <translation>Alle RAW-Dateien neu entwickeln</translation>
    </message>
    <message>
        <source>Lens Correction</source>
        <translation>Objektivkorrektur</translation>
    </message>
    <message>
        <source>camera not identified</source>
        <translation>Kamera nicht erkannt</translation>
    </message>
    <message>
        <source>lens not identified</source>
        <translation>Objektiv nicht erkannt</translation>
    </message>
    <message>
        <source>RAW Adjustments not supported on this image</source>
        <translation>Keine RAW-Anpassungen für dieses Bild</translation>
    </message>
</context>
<context>
    <name>RAWWidget</name>
    <message>
        <source>As Shot</source>
        <translation>Wie Aufnahme</translation>
    </message>
    <message>
        <source>Incandescent</source>
        <translation>Glühlampe</translation>
    </message>
    <message>
        <source>Fluorescent</source>
        <translation>Leuchtstoff</translation>
    </message>
    <message>
        <source>Sunny</source>
        <translation>Sonnig</translation>
    </message>
    <message>
        <source>Cloudy</source>
        <translation>Bewölkt</translation>
    </message>
    <message>
        <source>Shady</source>
        <translation>Schatten</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Blitz</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>RAW ADJUSTMENTS</source>
        <translation>RAW-ANPASSUNGEN</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Highlight Recovery</source>
        <translation>Lichter retten</translation>
    </message>
    <message>
        <source>Fill Light</source>
        <translation>Aufhelllicht</translation>
    </message>
    <message>
        <source>White Balance</source>
        <translation>Weißabgleich</translation>
    </message>
    <message>
        <source>Temp</source>
        <translation>Temp.</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Tönung</translation>
    </message>
    <message>
        <source>Lens Correction</source>
        <translation>Objektivkorrektur</translation>
    </message>
    <message>
        <source>camera not identified</source>
        <translation>Kamera nicht erkannt</translation>
    </message>
    <message>
        <source>lens not identified</source>
        <translation>Objektiv nicht erkannt</translation>
    </message>
    <message>
        <source>RAW Adjustments not supported on this image</source>
        <translation>Keine RAW-Anpassungen für dieses Bild</translation>
    </message>
    <message>
        <source>Reset Corrections</source>
        <translation>Korrekturen zurücksetzen</translation>
    </message>
</context>
<context>
    <name>RawEditorWindow</name>
    <message>
        <source>Velmora RAW Editor</source>
        <translation>Velmora RAW-Editor</translation>
    </message>
    <message>
        <source>S&amp;ync Settings</source>
        <translation>Einstellungen s&amp;ynchronisieren</translation>
    </message>
    <message>
        <source>Apply current settings to all remaining photos</source>
        <translation>Aktuelle Einstellungen auf alle übrigen Fotos anwenden</translation>
    </message>
    <message>
        <source>Ctrl+Shift+V</source>
        <translation>Ctrl+Shift+V</translation>
    </message>
    <message>
        <source>&amp;Copy Settings</source>
        <translation>Einstellungen &amp;kopieren</translation>
    </message>
    <message>
        <source>Copy current settings</source>
        <translation>Aktuelle Einstellungen kopieren</translation>
    </message>
    <message>
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message>
        <source>&amp;Paste Settings</source>
        <translation>Einstellungen &amp;einfügen</translation>
    </message>
    <message>
        <source>Paste settings to current image</source>
        <translation>Einstellungen in das aktuelle Bild einfügen</translation>
    </message>
    <message>
        <source>Ctrl+V</source>
        <translation>Ctrl+V</translation>
    </message>
    <message>
        <source>RAW Editor</source>
        <translation>RAW-Editor</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Synchronize</source>
        <translation>Synchronisieren</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Sync Settings</source>
        <translation>Einstellungen synchronisieren</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Apply current settings to all remaining photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Aktuelle Einstellungen auf alle übrigen Fotos anwenden&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>RawEditorWindow/</source>
        <translation>RawEditorWindow/</translation>
    </message>
</context>
<context>
    <name>SaveFileCollisionDialog</name>
    <message>
        <source>Files already exist</source>
        <translation>Dateien sind schon vorhanden</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog</source>
        <translation>saveFileCollisionDialog</translation>
    </message>
    <message>
        <source>This file already exist in the folder you are saving to:</source>
        <translation>Diese Datei ist im Zielordner schon vorhanden:</translation>
    </message>
    <message>
        <source>You can either cancel saving, choose to replace the existing file or change the name of the file being saved.</source>
        <translation>Sie können das Sichern abbrechen, die vorhandene Datei ersetzen oder die zu sichernde Datei umbenennen.</translation>
    </message>
    <message>
        <source>The file name you specified already exists. Please choose a different one.</source>
        <translation>Diesen Dateinamen gibt es schon. Bitte wählen Sie einen anderen.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Überschreiben</translation>
    </message>
    <message>
        <source>Change name</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Beide behalten</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/label</source>
        <translation>saveFileCollisionDialog/label</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/conflictingFileName</source>
        <translation>saveFileCollisionDialog/conflictingFileName</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/label_3</source>
        <translation>saveFileCollisionDialog/label_3</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/newNameLineEdit</source>
        <translation>saveFileCollisionDialog/newNameLineEdit</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/conflictingFileErrorMessage</source>
        <translation>saveFileCollisionDialog/conflictingFileErrorMessage</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/cancelButton</source>
        <translation>saveFileCollisionDialog/cancelButton</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/replaceExistingButton</source>
        <translation>saveFileCollisionDialog/replaceExistingButton</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/changeNameButton</source>
        <translation>saveFileCollisionDialog/changeNameButton</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog/keepBothButton</source>
        <translation>saveFileCollisionDialog/keepBothButton</translation>
    </message>
</context>
<context>
    <name>SaveFileDialog</name>
    <message>
        <source>RAW to Tiff 8bpp, others to JPEG</source>
        <translation>RAW als TIFF 8 bpp, andere als JPEG</translation>
    </message>
    <message>
        <source>RAW to TIFF 16bpp, others to JPEG</source>
        <translation>RAW als TIFF 16 bpp, andere als JPEG</translation>
    </message>
    <message>
        <source>Same folder as original</source>
        <translation>Ordner des Originals</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>&lt;Filename&gt;_Velmora</source>
        <translation>&lt;Dateiname&gt;_Velmora</translation>
    </message>
    <message>
        <source>&lt;Custom&gt;-&lt;counter&gt;</source>
        <translation>&lt;Eigener Text&gt;-&lt;Zähler&gt;</translation>
    </message>
    <message>
        <source>&lt;Filename&gt;&lt;Custom&gt;</source>
        <translation>&lt;Dateiname&gt;&lt;Eigener Text&gt;</translation>
    </message>
    <message>
        <source>Same as original</source>
        <translation>Wie Original</translation>
    </message>
    <message>
        <source>10 Megapixel</source>
        <translation>10 Megapixel</translation>
    </message>
    <message>
        <source>5 Megapixel</source>
        <translation>5 Megapixel</translation>
    </message>
    <message>
        <source>2 Megapixel</source>
        <translation>2 Megapixel</translation>
    </message>
    <message>
        <source>1 Megapixel</source>
        <translation>1 Megapixel</translation>
    </message>
    <message>
        <source>For Facebook</source>
        <translation>Für Facebook</translation>
    </message>
    <message>
        <source>For Email</source>
        <translation>Für E-Mail</translation>
    </message>
    <message numerus="yes">
        <source>Saving %n photo(s):</source>
        <translation>
            <numerusform>%n Foto wird gesichert:</numerusform>
            <numerusform>%n Fotos werden gesichert:</numerusform>
        </translation>
    </message>
    <message>
        <source>Corrected</source>
        <translation>Korrigiert</translation>
    </message>
    <message>
        <source>Select a directory</source>
        <translation>Ordner wählen</translation>
    </message>
    <message>
        <source>Save files</source>
        <translation>Dateien sichern</translation>
    </message>
    <message>
        <source>saveFileDialog</source>
        <translation>saveFileDialog</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Wählen</translation>
    </message>
    <message>
        <source>Put in sub-folder:</source>
        <translation>In Unterordner:</translation>
    </message>
    <message>
        <source>Naming your photo:</source>
        <translation>Name des Fotos:</translation>
    </message>
    <message>
        <source>Custom:</source>
        <translation>Eigener Text:</translation>
    </message>
    <message>
        <source>Example filename:</source>
        <translation>Beispiel:</translation>
    </message>
    <message>
        <source>If files with the same name already exist:</source>
        <translation>Wenn Dateien gleichen Namens vorhanden sind:</translation>
    </message>
    <message>
        <source>Replace existing</source>
        <translation>Vorhandene ersetzen</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Beide behalten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Anhalten</translation>
    </message>
    <message>
        <source>File Settings:</source>
        <translation>Dateieinstellungen:</translation>
    </message>
    <message>
        <source>Save file as:</source>
        <translation>Sichern als:</translation>
    </message>
    <message>
        <source>Output Color Space:</source>
        <translation>Farbraum:</translation>
    </message>
    <message>
        <source>Reduce size:</source>
        <translation>Verkleinern:</translation>
    </message>
    <message>
        <source>Use these settings without asking next time</source>
        <translation>Diese Einstellungen künftig ohne Nachfrage verwenden</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Sichern</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>SaveFilesTask</name>
    <message>
        <source>no file name could be found for it</source>
        <translation>es fand sich kein Dateiname dafür</translation>
    </message>
    <message>
        <source>the photo could not be opened or corrected</source>
        <translation>das Foto konnte nicht geöffnet oder korrigiert werden</translation>
    </message>
</context>
<context>
    <name>SkinWidget</name>
    <message>
        <source>Face Only</source>
        <translation>Nur Gesicht</translation>
    </message>
    <message>
        <source>Full Body</source>
        <translation>Ganzer Körper</translation>
    </message>
    <message>
        <source>Subtle</source>
        <translation>Dezent</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Super Smooth</source>
        <translation>Sehr glatt</translation>
    </message>
    <message>
        <source>SKIN</source>
        <translation>HAUT</translation>
    </message>
    <message>
        <source>Lumiva Smooth</source>
        <translation>Lumiva Smooth</translation>
    </message>
    <message>
        <source>Smooth Area</source>
        <translation>Bereich</translation>
    </message>
    <message>
        <source>Smoothing Type</source>
        <translation>Art</translation>
    </message>
    <message>
        <source>Blemish Removal</source>
        <translation>Unreinheiten</translation>
    </message>
    <message>
        <source>Infrared Removal</source>
        <translation>Infrarot</translation>
    </message>
    <message>
        <source>Shine Removal</source>
        <translation>Glanz entfernen</translation>
    </message>
</context>
<context>
    <name>StrengthWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>strengthWidget</source>
        <translation>strengthWidget</translation>
    </message>
    <message>
        <source>STRENGTH</source>
        <translation>STÄRKE</translation>
    </message>
    <message>
        <source>strengthWidget/strengthSlider</source>
        <translation>strengthWidget/strengthSlider</translation>
    </message>
    <message>
        <source>strengthWidget/strengthSpinBox</source>
        <translation>strengthWidget/strengthSpinBox</translation>
    </message>
</context>
<context>
    <name>ThumbnailCategoryView</name>
    <message>
        <source>ScrollArea</source>
        <translation>ScrollArea</translation>
    </message>
</context>
<context>
    <name>ThumbnailGroup</name>
    <message>
        <source>GroupBox</source>
        <translation>GroupBox</translation>
    </message>
    <message>
        <source>thumbnailGroup</source>
        <translation>thumbnailGroup</translation>
    </message>
</context>
<context>
    <name>ThumbnailWidget</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>thumbnailWidget</source>
        <translation>thumbnailWidget</translation>
    </message>
</context>
<context>
    <name>ToneWidget</name>
    <message>
        <source>Show Tone</source>
        <translation>Ton anzeigen</translation>
    </message>
    <message>
        <source>TONE</source>
        <translation>TON</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Belichtung</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Tief</translation>
    </message>
    <message>
        <source>Med</source>
        <translation>Mitte</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Face Aware</source>
        <translation>Gesichter</translation>
    </message>
    <message>
        <source>On</source>
        <translation>Ein</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <source>Black Point</source>
        <translation>Schwarzpunkt</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>Tiefe</translation>
    </message>
    <message>
        <source>High Contr</source>
        <translation>Kontrast</translation>
    </message>
    <message>
        <source>High Def</source>
        <translation>Klarheit</translation>
    </message>
    <message>
        <source>Skin &amp;&amp; Depth Bias</source>
        <translation>Haut &amp;&amp; Tiefe</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Bright</source>
        <translation>Hell</translation>
    </message>
    <message>
        <source>Light Diffusion</source>
        <translation>Lichtstreuung</translation>
    </message>
</context>
<context>
    <name>VMRMainWindow</name>
    <message>
        <source>Processing files...</source>
        <translation>Dateien werden verarbeitet …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message numerus="yes">
        <source>Corrections complete, %n photo(s) saved.</source>
        <translation>
            <numerusform>Korrekturen abgeschlossen, %n Foto gesichert.</numerusform>
            <numerusform>Korrekturen abgeschlossen, %n Fotos gesichert.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Click below to close the photo(s) you just saved, or click &apos;Done&apos; to leave them open in %1.</source>
        <translation>
            <numerusform>Klicken Sie unten, um das eben gesicherte Foto zu schließen, oder auf „Fertig“, um es in %1 geöffnet zu lassen.</numerusform>
            <numerusform>Klicken Sie unten, um die eben gesicherten Fotos zu schließen, oder auf „Fertig“, um sie in %1 geöffnet zu lassen.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Done</source>
        <translation>
            <numerusform>Fertig</numerusform>
            <numerusform>Fertig</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved.</source>
        <translation>
            <numerusform>%n Foto nicht gesichert.</numerusform>
            <numerusform>%n Fotos nicht gesichert.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Warning: %n photo(s) was not saved.  Click &apos;Leave Photo(s) Open&apos; and save again - and verify the folder where the images will be saved.</source>
        <translation>
            <numerusform>Achtung: %n Foto wurde nicht gesichert. Klicken Sie auf „Foto geöffnet lassen“, sichern Sie erneut und prüfen Sie den Zielordner.</numerusform>
            <numerusform>Achtung: %n Fotos wurden nicht gesichert. Klicken Sie auf „Fotos geöffnet lassen“, sichern Sie erneut und prüfen Sie den Zielordner.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Leave photo(s) open</source>
        <translation>
            <numerusform>Foto geöffnet lassen</numerusform>
            <numerusform>Fotos geöffnet lassen</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Close photo(s)</source>
        <translation>
            <numerusform>Foto schließen</numerusform>
            <numerusform>Fotos schließen</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 (to %2): %3</source>
        <translation>%1 (nach %2): %3</translation>
    </message>
    <message>
        <source>no target</source>
        <translation>kein Ziel</translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved because the save was cancelled.</source>
        <translation>
            <numerusform>%n Foto nicht gesichert, weil das Sichern abgebrochen wurde.</numerusform>
            <numerusform>%n Fotos nicht gesichert, weil das Sichern abgebrochen wurde.</numerusform>
        </translation>
    </message>
    <message>
        <source>No photo was saved.</source>
        <translation>Es wurde kein Foto gespeichert.</translation>
    </message>
</context>
</TS>
