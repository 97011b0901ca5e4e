<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Version </source>
        <translation>Version </translation>
    </message>
    <message>
        <source>About </source>
        <translation>À propos de </translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>À propos de %1</translation>
    </message>
    <message>
        <source>About Velmora Omnira</source>
        <translation>À propos de Velmora Omnira</translation>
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
        <translation>Velmora : passez moins de temps à retoucher et plus de temps à ce que vous aimez – prendre des photos superbes.</translation>
    </message>
    <message>
        <source>Beautify &amp; Red-Eye powered by</source>
        <translation>Embellissement et yeux rouges fournis par</translation>
    </message>
    <message>
        <source>Open Hubrix</source>
        <translation>Ouvrir Hubrix</translation>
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
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Stronger</source>
        <translation>Plus fort</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>Show Color</source>
        <translation>Afficher Couleur</translation>
    </message>
    <message>
        <source>COLOR</source>
        <translation>COULEUR</translation>
    </message>
    <message>
        <source>Color Restore</source>
        <translation>Raviver</translation>
    </message>
    <message>
        <source>Color Vibrancy</source>
        <translation>Vivacité</translation>
    </message>
    <message>
        <source>Fidelity</source>
        <translation>Fidélité</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Vivid</source>
        <translation>Vif</translation>
    </message>
    <message>
        <source>Tint Correction</source>
        <translation>Dominante</translation>
    </message>
    <message>
        <source>No tint detected.</source>
        <translation>Aucune dominante détectée.</translation>
    </message>
    <message>
        <source>Sky Enhance</source>
        <translation>Ciel</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensité</translation>
    </message>
    <message>
        <source>Foliage Enhance</source>
        <translation>Feuillage</translation>
    </message>
    <message>
        <source>Tint has been detected</source>
        <translation>Dominante détectée</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucun</translation>
    </message>
</context>
<context>
    <name>CropCustomAspectRatioDialog</name>
    <message>
        <source>Enter Custom Aspect Ratio</source>
        <translation>Saisir un format personnalisé</translation>
    </message>
    <message>
        <source>Aspect Ratio:</source>
        <translation>Format :</translation>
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
        <translation>Faire pivoter</translation>
    </message>
    <message>
        <source>Flip Horizontally</source>
        <translation>Retourner horizontalement</translation>
    </message>
    <message>
        <source>Flip Vertically</source>
        <translation>Retourner verticalement</translation>
    </message>
    <message>
        <source>Start Cropping</source>
        <translation>Lancer le recadrage</translation>
    </message>
    <message>
        <source>Show Crop</source>
        <translation>Afficher Recadrage</translation>
    </message>
    <message>
        <source>CROP</source>
        <translation>RECADRAGE</translation>
    </message>
    <message>
        <source>Aspect Ratio</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Original</source>
        <translation>Original</translation>
    </message>
    <message>
        <source>Free Resize</source>
        <translation>Libre</translation>
    </message>
    <message>
        <source>Transposed</source>
        <translation>Transposé</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personnalisé</translation>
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
        <translation>1 : 1 (carré)</translation>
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
        <translation>Réinitialiser</translation>
    </message>
    <message>
        <source>Apply Crop</source>
        <translation>Recadrer</translation>
    </message>
</context>
<context>
    <name>DetailsWidget</name>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Portrait</source>
        <translation>Portrait</translation>
    </message>
    <message>
        <source>Night</source>
        <translation>Nuit</translation>
    </message>
    <message>
        <source>Camera Phone</source>
        <translation>Smartphone</translation>
    </message>
    <message>
        <source>Strongest</source>
        <translation>Le plus fort</translation>
    </message>
    <message>
        <source>Show Details</source>
        <translation>Afficher Détails</translation>
    </message>
    <message>
        <source>DETAILS</source>
        <translation>DÉTAILS</translation>
    </message>
    <message>
        <source>Sharpening</source>
        <translation>Netteté</translation>
    </message>
    <message>
        <source>Noise</source>
        <translation>Bruit</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensité</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Détails</translation>
    </message>
    <message>
        <source>No noise has been detected.</source>
        <translation>Aucun bruit détecté.</translation>
    </message>
    <message>
        <source>Noise has been detected.</source>
        <translation>Bruit détecté.</translation>
    </message>
</context>
<context>
    <name>DropNameCollisionDialog</name>
    <message>
        <source>Duplicated preset</source>
        <translation>Préréglage en double</translation>
    </message>
    <message>
        <source>There&apos;s a preset with the same name in that group. Overwrite the existing preset with the one you are dragging, or save this preset with a new name?</source>
        <translation>Ce groupe contient déjà un préréglage du même nom. Remplacer le préréglage existant par celui que vous faites glisser, ou enregistrer ce préréglage sous un autre nom ?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Remplacer</translation>
    </message>
    <message>
        <source>Change name</source>
        <translation>Renommer</translation>
    </message>
</context>
<context>
    <name>EyesWidget</name>
    <message>
        <source>Umbrella</source>
        <translation>Parapluie</translation>
    </message>
    <message>
        <source>Ringlight</source>
        <translation>Anneau lumineux</translation>
    </message>
    <message>
        <source>Softbox</source>
        <translation>Boîte à lumière</translation>
    </message>
    <message>
        <source>Beauty Dish</source>
        <translation>Beauty dish</translation>
    </message>
    <message>
        <source>Outdoors</source>
        <translation>Extérieur</translation>
    </message>
    <message>
        <source>EYES</source>
        <translation>YEUX</translation>
    </message>
    <message>
        <source>Auto Red-Eye</source>
        <translation>Yeux rouges auto</translation>
    </message>
    <message>
        <source>Eye Enhance</source>
        <translation>Embellir yeux</translation>
    </message>
    <message>
        <source>Eye Enlarge</source>
        <translation>Agrandir yeux</translation>
    </message>
    <message>
        <source>Dark Circles</source>
        <translation>Cernes</translation>
    </message>
    <message>
        <source>Catchlights</source>
        <translation>Reflets</translation>
    </message>
</context>
<context>
    <name>FaceCreationHint</name>
    <message>
        <source>This face is already marked. Click the left eye of a face without a box.</source>
        <translation>Ce visage est déjà marqué. Cliquez sur l’œil gauche d’un visage sans cadre.</translation>
    </message>
</context>
<context>
    <name>FaceSelectionWidget</name>
    <message numerus="yes">
        <source>FACE SELECTION (%1 found)</source>
        <translation>
            <numerusform>VISAGES (%1 trouvé)</numerusform>
            <numerusform>VISAGES (%1 trouvés)</numerusform>
        </translation>
    </message>
    <message>
        <source>FACE SELECTION</source>
        <translation>VISAGES</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Select a face to zoom and pan&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Choisissez un visage pour zoomer dessus&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Show &amp;&amp; Adjust Control Points</source>
        <translation>Afficher &amp;&amp; ajuster les points</translation>
    </message>
    <message>
        <source>Face, Blink, Smile Detection</source>
        <translation>Visages, clignements, sourires</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Shows faces, eyes, and smiles detected by the Face Detection library, available in the Velmora SDK.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Affiche les visages, yeux et sourires détectés par la bibliothèque de détection de visages du SDK Velmora.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Reset Faces</source>
        <translation>Réinitialiser visages</translation>
    </message>
    <message>
        <source>Manually Add Face</source>
        <translation>Ajouter un visage</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Click here, then click the left eye, then right eye in faces that were not automatically detected&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Cliquez ici, puis sur l&apos;œil gauche et sur l&apos;œil droit des visages qui n&apos;ont pas été détectés automatiquement&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Appliquer</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Accepter</translation>
    </message>
    <message>
        <source>Click the left eye, then the right eye in a face that was not automatically detected.</source>
        <translation>Cliquez sur l&apos;œil gauche puis sur l&apos;œil droit d&apos;un visage qui n&apos;a pas été détecté automatiquement.</translation>
    </message>
    <message>
        <source>No faces detected</source>
        <translation>Aucun visage détecté</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Shows faces, eyes, and smiles detected by the Face Detection library, available in the Velmora SDK.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Affiche les visages, yeux et sourires détectés par la bibliothèque de détection de visages du SDK Velmora.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Click the left eye, then the right eye in a face that was not automatically detected.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Cliquez sur l&apos;œil gauche puis sur l&apos;œil droit d&apos;un visage qui n&apos;a pas été détecté automatiquement.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>FaceWidget</name>
    <message>
        <source>Fine</source>
        <translation>Fin</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Moyen</translation>
    </message>
    <message>
        <source>Coarse</source>
        <translation>Gros</translation>
    </message>
    <message>
        <source>FACE</source>
        <translation>VISAGE</translation>
    </message>
    <message>
        <source>Face Contouring</source>
        <translation>Contour visage</translation>
    </message>
    <message>
        <source>Teeth Whitening</source>
        <translation>Blanchir dents</translation>
    </message>
    <message>
        <source>Lip Sharpening</source>
        <translation>Netteté lèvres</translation>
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
        <translation>Afficher Finitions</translation>
    </message>
    <message>
        <source>FINISHING TOOLS</source>
        <translation>FINITIONS</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Mélange</translation>
    </message>
    <message>
        <source>Color Temp</source>
        <translation>Température</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Teinte</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>Blacks</source>
        <translation>Noirs</translation>
    </message>
    <message>
        <source>Shadows</source>
        <translation>Ombres</translation>
    </message>
    <message>
        <source>Highlights</source>
        <translation>Tons clairs</translation>
    </message>
    <message>
        <source>Whites</source>
        <translation>Blancs</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>Vibrance</source>
        <translation>Vivacité</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Contraste</translation>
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
        <translation>Blanc</translation>
    </message>
    <message>
        <source>Pale</source>
        <translation>Pâle</translation>
    </message>
    <message>
        <source>Warm</source>
        <translation>Chaud</translation>
    </message>
    <message>
        <source>Tan</source>
        <translation>Hâlé</translation>
    </message>
    <message>
        <source>Foundation</source>
        <translation>Fond de teint</translation>
    </message>
</context>
<context>
    <name>GenericToolWidget</name>
    <message>
        <source>None</source>
        <translation>Aucun</translation>
    </message>
</context>
<context>
    <name>GraduatedFilterWidget</name>
    <message>
        <source>Show Graduated Filter</source>
        <translation>Afficher Filtre gradué</translation>
    </message>
    <message>
        <source>Show Graduated Filter Adjustments</source>
        <translation>Afficher les réglages du filtre gradué</translation>
    </message>
    <message>
        <source>GRADUATED FILTER</source>
        <translation>FILTRE GRADUÉ</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Mélange</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Préréglage</translation>
    </message>
    <message>
        <source>Shape</source>
        <translation>Forme</translation>
    </message>
    <message>
        <source>Radial Gradient</source>
        <translation>Radial</translation>
    </message>
    <message>
        <source>Linear Gradient</source>
        <translation>Linéaire</translation>
    </message>
    <message>
        <source>Place Center</source>
        <translation>Placer centre</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Taille</translation>
    </message>
    <message>
        <source>Feather</source>
        <translation>Contour progr.</translation>
    </message>
    <message>
        <source>Rotation</source>
        <translation>Rotation</translation>
    </message>
    <message>
        <source>INSIDE</source>
        <translation>INTÉRIEUR</translation>
    </message>
    <message>
        <source>OUTSIDE</source>
        <translation>EXTÉRIEUR</translation>
    </message>
    <message>
        <source>Swap settings on layers, and select the other layer</source>
        <translation>Échanger les réglages des calques et choisir l&apos;autre calque</translation>
    </message>
    <message>
        <source>Sky Enhance</source>
        <translation>Ciel</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensité</translation>
    </message>
    <message>
        <source>Foliage Enhance</source>
        <translation>Feuillage</translation>
    </message>
    <message>
        <source>TOP</source>
        <translation>HAUT</translation>
    </message>
    <message>
        <source>BOTTOM</source>
        <translation>BAS</translation>
    </message>
    <message>
        <source>Color Temp</source>
        <translation>Température</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Teinte</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>Blacks</source>
        <translation>Noirs</translation>
    </message>
    <message>
        <source>Shadows</source>
        <translation>Ombres</translation>
    </message>
    <message>
        <source>Highlights</source>
        <translation>Tons clairs</translation>
    </message>
    <message>
        <source>Whites</source>
        <translation>Blancs</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Saturation</translation>
    </message>
    <message>
        <source>Color Vibrance</source>
        <translation>Vivacité</translation>
    </message>
    <message>
        <source>Contrast</source>
        <translation>Contraste</translation>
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
        <translation>Données d&apos;histogramme non valides.</translation>
    </message>
</context>
<context>
    <name>HistogramWidget</name>
    <message>
        <source>HISTOGRAM</source>
        <translation>HISTOGRAMME</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Highlight pure black content in the preview image&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Signaler le noir pur dans l&apos;aperçu&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Highlight pure white content in the preview image&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Signaler le blanc pur dans l&apos;aperçu&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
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
        <translation>Application de Velmora</translation>
    </message>
</context>
<context>
    <name>JobDialog</name>
    <message>
        <source>Corrected</source>
        <translation>Corrigées</translation>
    </message>
    <message>
        <source>Originals</source>
        <translation>Originaux</translation>
    </message>
    <message>
        <source>Please enter your Kadrix account info and Order ID</source>
        <translation>Saisissez les informations de votre compte Kadrix et le numéro de commande</translation>
    </message>
    <message>
        <source>Select Source folder</source>
        <translation>Choisir le dossier source</translation>
    </message>
    <message>
        <source>Select folder</source>
        <translation>Choisir un dossier</translation>
    </message>
    <message>
        <source>You don&apos;t have write permissions for this folder.</source>
        <translation>Vous n&apos;avez pas le droit d&apos;écrire dans ce dossier.</translation>
    </message>
    <message>
        <source>Please select a different one.</source>
        <translation>Choisissez-en un autre.</translation>
    </message>
    <message>
        <source>Kadrix server</source>
        <translation>Serveur Kadrix</translation>
    </message>
    <message>
        <source>Enter custom Kadrix server</source>
        <translation>Saisir un serveur Kadrix personnalisé</translation>
    </message>
    <message>
        <source>Session Configuration</source>
        <translation>Configuration de la session</translation>
    </message>
    <message>
        <source>Source Folder</source>
        <translation>Dossier source</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Choisir</translation>
    </message>
    <message>
        <source>Include subfolders</source>
        <translation>Inclure les sous-dossiers</translation>
    </message>
    <message>
        <source>Preset Group</source>
        <translation>Groupe de préréglages</translation>
    </message>
    <message>
        <source>Preset to apply</source>
        <translation>Préréglage à appliquer</translation>
    </message>
    <message>
        <source>Output files</source>
        <translation>Fichiers de sortie</translation>
    </message>
    <message>
        <source>Specify folder</source>
        <translation>Indiquer un dossier</translation>
    </message>
    <message>
        <source>Relative to input folder</source>
        <translation>Relatif au dossier d&apos;entrée</translation>
    </message>
    <message>
        <source>Relative path cannot be empty!</source>
        <translation>Le chemin relatif ne peut pas être vide !</translation>
    </message>
    <message>
        <source>Overwrite original</source>
        <translation>Remplacer l&apos;original</translation>
    </message>
    <message>
        <source>Original files</source>
        <translation>Fichiers originaux</translation>
    </message>
    <message>
        <source>Move to specific folder</source>
        <translation>Déplacer vers un dossier précis</translation>
    </message>
    <message>
        <source>Delete original</source>
        <translation>Supprimer l&apos;original</translation>
    </message>
    <message>
        <source>Leave original in folder</source>
        <translation>Laisser l&apos;original dans le dossier</translation>
    </message>
    <message>
        <source>Kadrix Verdane Uploader</source>
        <translation>Kadrix Verdane Uploader</translation>
    </message>
    <message>
        <source>Enable auto-upload after corrections</source>
        <translation>Envoyer automatiquement après les corrections</translation>
    </message>
    <message>
        <source>New to Kadrix?</source>
        <translation>Nouveau sur Kadrix ?</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Nom d&apos;utilisateur :</translation>
    </message>
    <message>
        <source>Kadrix Username</source>
        <translation>Nom d&apos;utilisateur Kadrix</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Mot de passe :</translation>
    </message>
    <message>
        <source>Kadrix Password</source>
        <translation>Mot de passe Kadrix</translation>
    </message>
    <message>
        <source>Order ID:</source>
        <translation>N° de commande :</translation>
    </message>
    <message>
        <source>Unique Order ID</source>
        <translation>Numéro de commande unique</translation>
    </message>
    <message>
        <source>Priority:</source>
        <translation>Priorité :</translation>
    </message>
    <message>
        <source>Kadrix server:</source>
        <translation>Serveur Kadrix :</translation>
    </message>
    <message>
        <source>Edit custom server</source>
        <translation>Modifier le serveur personnalisé</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Click to setup Darrow for a ROES-based workflow.  This overwrites the original file and backs up the original to a subfolder called &amp;quot;original-backup&amp;quot;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Cliquez pour configurer Darrow pour un flux de travail ROES. Le fichier original est remplacé et une copie de l&apos;original est placée dans un sous-dossier nommé &amp;quot;original-backup&amp;quot;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>JobSaveFilesTask</name>
    <message>
        <source>the job gives no place to save it</source>
        <translation>la tâche n&apos;indique pas où l&apos;enregistrer</translation>
    </message>
    <message>
        <source>its back-up could not be written to %1: %2</source>
        <translation>sa copie de sauvegarde n&apos;a pas pu être écrite dans %1 : %2</translation>
    </message>
</context>
<context>
    <name>LRMainWindow</name>
    <message>
        <source>Processing files...</source>
        <translation>Traitement des fichiers…</translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) could not be written and keep their old content.</source>
        <translation>
            <numerusform>%n photo n&apos;a pas pu être écrite et garde son ancien contenu.</numerusform>
            <numerusform>%n photos n&apos;ont pas pu être écrites et gardent leur ancien contenu.</numerusform>
        </translation>
    </message>
    <message>
        <source>These corrections could not be kept for the next start.</source>
        <translation>Ces corrections n’ont pas pu être conservées pour le prochain démarrage.</translation>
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
        <translation>Acheter plus</translation>
    </message>
    <message>
        <source>LOOKS</source>
        <translation>LOOKS</translation>
    </message>
    <message>
        <source>Browse LOOKs visually</source>
        <translation>Parcourir les LOOKs en images</translation>
    </message>
    <message>
        <source>Browse LOOks in a list</source>
        <translation>Parcourir les LOOKs en liste</translation>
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
        <translation>Afficher LOOKs</translation>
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
        <translation>Groupe</translation>
    </message>
    <message>
        <source>LOOK</source>
        <translation>LOOK</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensité</translation>
    </message>
    <message>
        <source>Buy More...</source>
        <translation>Acheter plus</translation>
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
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Enreg. tout</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Save/Next Page</source>
        <translation>Enregistrer/Suivante</translation>
    </message>
    <message>
        <source>Close and Save</source>
        <translation>Enregistrer et fermer</translation>
    </message>
    <message numerus="yes">
        <source>Next Image(s)</source>
        <translation>
            <numerusform>Image suivante</numerusform>
            <numerusform>Images suivantes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Previous Image(s)</source>
        <translation>
            <numerusform>Image précédente</numerusform>
            <numerusform>Images précédentes</numerusform>
        </translation>
    </message>
    <message>
        <source>About v:</source>
        <translation>À propos v :</translation>
    </message>
    <message>
        <source>Files are in unsupported format, the application will close</source>
        <translation>Le format des fichiers n&apos;est pas pris en charge, l&apos;application va se fermer</translation>
    </message>
    <message>
        <source>One or more files are in unsupported format</source>
        <translation>Un ou plusieurs fichiers ont un format non pris en charge</translation>
    </message>
    <message>
        <source>loading...</source>
        <translation>chargement…</translation>
    </message>
    <message>
        <source>Export API Parameters To</source>
        <translation>Exporter les paramètres d&apos;API vers</translation>
    </message>
    <message>
        <source>API parameters successfully exported to:
%1</source>
        <translation>Paramètres d&apos;API exportés vers :
%1</translation>
    </message>
    <message>
        <source>Failed to export API to:
%1</source>
        <translation>Échec de l&apos;export d&apos;API vers :
%1</translation>
    </message>
    <message>
        <source>There&apos;s a preset with the same name in the shared presets file. Overwrite the existing preset, or save this preset with a new name?</source>
        <translation>Le fichier des préréglages partagés contient déjà un préréglage du même nom. Remplacer le préréglage existant, ou enregistrer ce préréglage sous un autre nom ?</translation>
    </message>
    <message>
        <source>Preset successfully exported to Tessik</source>
        <translation>Préréglage exporté vers Tessik</translation>
    </message>
    <message>
        <source>failed exporting preset</source>
        <translation>échec de l&apos;export du préréglage</translation>
    </message>
    <message>
        <source>The preset was exported to:
%1

Please launch Velmora Tessik and you&apos;ll find your new preset there.</source>
        <translation>Le préréglage a été exporté vers :
%1

Lancez Velmora Tessik pour y retrouver votre nouveau préréglage.</translation>
    </message>
    <message>
        <source>Open Batchwell</source>
        <translation>Ouvrir Batchwell</translation>
    </message>
    <message>
        <source>Click to Learn more about Batchwell Processing</source>
        <translation>Cliquez pour en savoir plus sur le traitement Batchwell</translation>
    </message>
    <message>
        <source>About Batchwell Processing</source>
        <translation>À propos du traitement Batchwell</translation>
    </message>
    <message>
        <source>This new technology is not available yet for API or use in Tessik.
Interested?  Please let us know!  
Would you like to see what they do?</source>
        <translation>Cette nouvelle technologie n&apos;est pas encore disponible pour l&apos;API ni dans Tessik.
Intéressé ? Dites-le-nous !
Voulez-vous voir ce qu&apos;elle fait ?</translation>
    </message>
    <message>
        <source>MainWindow/</source>
        <translation>MainWindow/</translation>
    </message>
    <message>
        <source>%1 was asked to start a new job.</source>
        <translation>%1 doit démarrer une nouvelle tâche.</translation>
    </message>
    <message>
        <source>Should %1 close the current job and open the new job?</source>
        <translation>%1 doit-il fermer la tâche en cours et ouvrir la nouvelle ?</translation>
    </message>
    <message>
        <source>Preset group requested in job manifest does not exist. </source>
        <translation>Le groupe de préréglages demandé par la tâche n&apos;existe pas. </translation>
    </message>
    <message>
        <source>Preset requested in job manifest does not exist. </source>
        <translation>Le préréglage demandé par la tâche n&apos;existe pas. </translation>
    </message>
    <message>
        <source>Output folder requested in job manifest is not writable. </source>
        <translation>Le dossier de sortie demandé par la tâche n&apos;est pas accessible en écriture. </translation>
    </message>
    <message>
        <source>Backup folder requested in job manifest is not writable. </source>
        <translation>Le dossier de sauvegarde demandé par la tâche n&apos;est pas accessible en écriture. </translation>
    </message>
    <message>
        <source>Failed to load job manifest:</source>
        <translation>Impossible de charger la tâche :</translation>
    </message>
    <message>
        <source>Darrow</source>
        <translation>Darrow</translation>
    </message>
    <message>
        <source>This will terminate your current session.
Any unsaved changes will be lost.</source>
        <translation>Votre session en cours va se terminer.
Les modifications non enregistrées seront perdues.</translation>
    </message>
    <message>
        <source>Select Source folder</source>
        <translation>Choisir le dossier source</translation>
    </message>
    <message>
        <source>Saving images...</source>
        <translation>Enregistrement des images…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Supported files formats are: </source>
        <translation>Formats de fichier pris en charge : </translation>
    </message>
    <message>
        <source>Select one or more files to open</source>
        <translation>Choisissez un ou plusieurs fichiers à ouvrir</translation>
    </message>
    <message>
        <source>You are opening RAW files. Would you like to develop them in the RAW Editor or open them with default settings?</source>
        <translation>Vous ouvrez des fichiers RAW. Voulez-vous les développer dans l&apos;éditeur RAW ou les ouvrir avec les réglages par défaut ?</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Ouvrir</translation>
    </message>
    <message>
        <source>Develop</source>
        <translation>Développer</translation>
    </message>
    <message>
        <source>Remember this choice</source>
        <translation>Mémoriser ce choix</translation>
    </message>
    <message>
        <source>Saving: %1</source>
        <translation>Enregistrement : %1</translation>
    </message>
    <message>
        <source>New preset</source>
        <translation>Nouveau préréglage</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the preset:
&apos;%1&apos;?</source>
        <translation>Voulez-vous vraiment supprimer le préréglage :
« %1 » ?</translation>
    </message>
    <message>
        <source>This operation cannot be undone.</source>
        <translation>Cette opération est irréversible.</translation>
    </message>
    <message numerus="yes">
        <source>There are %n preset(s) in this group that will also be deleted.  This operation cannot be undone.</source>
        <translation>
            <numerusform>Ce groupe contient %n préréglage qui sera aussi supprimé. Cette opération est irréversible.</numerusform>
            <numerusform>Ce groupe contient %n préréglages qui seront aussi supprimés. Cette opération est irréversible.</numerusform>
        </translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>À &amp;propos</translation>
    </message>
    <message>
        <source>&amp;Open...</source>
        <translation>&amp;Ouvrir…</translation>
    </message>
    <message>
        <source>S&amp;ync Settings</source>
        <translation>&amp;Synchroniser les réglages</translation>
    </message>
    <message>
        <source>Apply current settings to all remaining photos</source>
        <translation>Appliquer les réglages actuels à toutes les autres photos</translation>
    </message>
    <message>
        <source>&amp;Copy Settings</source>
        <translation>&amp;Copier les réglages</translation>
    </message>
    <message>
        <source>Copy current settings</source>
        <translation>Copier les réglages actuels</translation>
    </message>
    <message>
        <source>&amp;Paste Settings</source>
        <translation>Co&amp;ller les réglages</translation>
    </message>
    <message>
        <source>Paste settings to current image</source>
        <translation>Coller les réglages sur l&apos;image actuelle</translation>
    </message>
    <message>
        <source>Ctrl+V</source>
        <translation>Ctrl+V</translation>
    </message>
    <message>
        <source>&amp;Print...</source>
        <translation>&amp;Imprimer…</translation>
    </message>
    <message>
        <source>&amp;Single View</source>
        <translation>Vue &amp;simple</translation>
    </message>
    <message>
        <source>&amp;Dual View</source>
        <translation>Vue &amp;double</translation>
    </message>
    <message>
        <source>&amp;First Image</source>
        <translation>&amp;Première image</translation>
    </message>
    <message>
        <source>&amp;Previous Image</source>
        <translation>Image pré&amp;cédente</translation>
    </message>
    <message>
        <source>&amp;Next Image</source>
        <translation>Image sui&amp;vante</translation>
    </message>
    <message>
        <source>&amp;Last Image</source>
        <translation>Dernière &amp;image</translation>
    </message>
    <message>
        <source>User &amp;Manual</source>
        <translation>&amp;Manuel d&apos;utilisation</translation>
    </message>
    <message>
        <source>Get &amp;Support</source>
        <translation>Obtenir de l&apos;&amp;aide</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Enregistrer</translation>
    </message>
    <message>
        <source>Save current files</source>
        <translation>Enregistrer les fichiers actuels</translation>
    </message>
    <message>
        <source>S&amp;ave As...</source>
        <translation>Enregistrer &amp;sous…</translation>
    </message>
    <message>
        <source>Save current files without using default settings</source>
        <translation>Enregistrer les fichiers actuels sans les réglages par défaut</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>Fe&amp;rmer</translation>
    </message>
    <message>
        <source>C&amp;lose All</source>
        <translation>Fermer to&amp;ut</translation>
    </message>
    <message>
        <source>Face, Blink, Smile Detection</source>
        <translation>Visages, clignements, sourires</translation>
    </message>
    <message>
        <source>Sa&amp;ve All</source>
        <translation>Enregistrer &amp;tout</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Export To API</source>
        <translation>Exporter pour l&apos;API</translation>
    </message>
    <message>
        <source>&amp;6-Up View</source>
        <translation>Vue &amp;6 images</translation>
    </message>
    <message>
        <source>&amp;Save and Close</source>
        <translation>Enregistrer et &amp;fermer</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Rétablir</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘ON’ images are zoomed to fill the preview area by default (smaller side set to image frame size). When &apos;OFF&apos;, then larger edge set to image frame size.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Si « ACTIVÉ », les images remplissent l&apos;aperçu par défaut (le petit côté occupe le cadre). Si « DÉSACTIVÉ », le grand côté occupe le cadre.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘ON’ in 6-up mode any pan / zoom / before-after moves on the selected image will apply to the other 5 images as well.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Si « ACTIVÉ », en vue 6 images, les déplacements, le zoom et la séparation avant/après de l&apos;image choisie s&apos;appliquent aussi aux 5 autres images.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Single Image view, reset zoom and the Before/After handle position&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Passer en vue simple, réinitialiser le zoom et la séparation avant/après&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;When ‘ON’, show all sets of Quick Correct buttons.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Si « ACTIVÉ », afficher tous les boutons de correction rapide.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘On’, show both highlight and shadow clipping warnings on all preview images.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Si « ACTIVÉ », signaler l&apos;écrêtage des tons clairs et des ombres dans tous les aperçus.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Single Image view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Passer en vue simple&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Dual Image view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Passer en vue double&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to 6-up view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Passer en vue 6 images&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>100%</source>
        <translation>100%</translation>
    </message>
    <message>
        <source>Close And Save</source>
        <translation>Enregistrer et fermer</translation>
    </message>
    <message>
        <source>Learn</source>
        <translation>Guide</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Appliquer</translation>
    </message>
    <message>
        <source>NAVIGATOR</source>
        <translation>NAVIGATEUR</translation>
    </message>
    <message>
        <source>Zoom percent</source>
        <translation>Zoom en %</translation>
    </message>
    <message>
        <source>DISABLE NEW ADJUSTMENTS</source>
        <translation>SANS NOUVEAUX RÉGLAGES</translation>
    </message>
    <message>
        <source>AUTO COLLAPSE ADJUSTMENT PANELS</source>
        <translation>REPLIER LES PANNEAUX AUTO</translation>
    </message>
    <message>
        <source>Undo the last action</source>
        <translation>Annuler la dernière action</translation>
    </message>
    <message>
        <source>Redo the last action</source>
        <translation>Rétablir la dernière action</translation>
    </message>
    <message>
        <source>Sync Settings</source>
        <translation>Synchroniser les réglages</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Apply current settings to all remaining photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Appliquer les réglages actuels à toutes les autres photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Batchwell</source>
        <translation>Batchwell</translation>
    </message>
    <message>
        <source>loading..</source>
        <translation>chargement…</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Open Hubrix</source>
        <translation>Ouvrir Hubrix</translation>
    </message>
    <message>
        <source>&lt;P&gt;Click to open Hubrix to check for updates or browse other products&lt;/p&gt;</source>
        <translation>&lt;P&gt;Cliquez pour ouvrir Hubrix, rechercher des mises à jour ou découvrir d&apos;autres produits&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Édition</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Affichage</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>A&amp;ide</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1 : %2</translation>
    </message>
    <message>
        <source>%1 (to %2): %3</source>
        <translation>%1 (vers %2) : %3</translation>
    </message>
    <message>
        <source>no target</source>
        <translation>aucune destination</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>et %n autre</numerusform>
            <numerusform>et %n autres</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) of the job not saved.</source>
        <translation>
            <numerusform>%n photo de la tâche non enregistrée.</numerusform>
            <numerusform>%n photos de la tâche non enregistrées.</numerusform>
        </translation>
    </message>
    <message>
        <source>They stay in the job with their corrections. Save them again once the folder can be written to.</source>
        <translation>Elles restent dans la tâche avec leurs corrections. Enregistrez-les à nouveau dès que le dossier est accessible en écriture.</translation>
    </message>
    <message>
        <source>Favourites: %1</source>
        <translation>Favoris : %1</translation>
    </message>
    <message>
        <source>Favourites: the settings file could not be written.</source>
        <translation>Favoris : le fichier de réglages n&apos;a pas pu être écrit.</translation>
    </message>
    <message>
        <source>Your favourites could not be saved.</source>
        <translation>Vos favoris n&apos;ont pas pu être enregistrés.</translation>
    </message>
    <message numerus="yes">
        <source>The preset group(s) %1 could not be saved.</source>
        <translation>
            <numerusform>Le groupe de préréglages %1 n&apos;a pas pu être enregistré.</numerusform>
            <numerusform>Les groupes de préréglages %1 n&apos;ont pas pu être enregistrés.</numerusform>
        </translation>
    </message>
    <message>
        <source>What was saved before is kept. The changes are saved again with your next change and when %1 closes.</source>
        <translation>Ce qui a été enregistré avant est conservé. Les modifications seront enregistrées à nouveau à votre prochaine modification et à la fermeture de %1.</translation>
    </message>
    <message>
        <source>The preset group “%1” could not be taken out of its file.</source>
        <translation>Le groupe de préréglages « %1 » n&apos;a pas pu être retiré de son fichier.</translation>
    </message>
    <message>
        <source>%1 is damaged; the presets before the damage are shown.</source>
        <translation>%1 est endommagé ; les préréglages situés avant le dommage sont affichés.</translation>
    </message>
    <message>
        <source>%1 is damaged; the presets before the damage are shown, and the whole file is kept as %2.</source>
        <translation>%1 est endommagé ; les préréglages situés avant le dommage sont affichés et le fichier entier est conservé sous %2.</translation>
    </message>
    <message>
        <source>Some of your presets could not be read.</source>
        <translation>Certains de vos préréglages n’ont pas pu être lus.</translation>
    </message>
</context>
<context>
    <name>MakeupWidget</name>
    <message>
        <source>Face Only</source>
        <translation>Visage seul</translation>
    </message>
    <message>
        <source>Full Body</source>
        <translation>Corps entier</translation>
    </message>
    <message>
        <source>MAKEUP</source>
        <translation>MAQUILLAGE</translation>
    </message>
    <message>
        <source>Skin Toning</source>
        <translation>Teint</translation>
    </message>
    <message>
        <source>Toning Area</source>
        <translation>Zone</translation>
    </message>
    <message>
        <source>Foundation Color</source>
        <translation>Fond de teint</translation>
    </message>
    <message>
        <source>Blush</source>
        <translation>Blush</translation>
    </message>
    <message>
        <source>Blush Color</source>
        <translation>Couleur blush</translation>
    </message>
</context>
<context>
    <name>NewPresetDialog</name>
    <message>
        <source>Save preset</source>
        <translation>Enregistrer le préréglage</translation>
    </message>
    <message>
        <source>Preset Name:</source>
        <translation>Nom du préréglage :</translation>
    </message>
    <message>
        <source>Enter a preset name</source>
        <translation>Saisissez un nom de préréglage</translation>
    </message>
    <message>
        <source>Select a group or type a new group name:</source>
        <translation>Choisissez un groupe ou saisissez le nom d&apos;un nouveau groupe :</translation>
    </message>
    <message>
        <source>Pick a preset group, or type a new group name here</source>
        <translation>Choisissez un groupe de préréglages ou saisissez ici le nom d&apos;un nouveau groupe</translation>
    </message>
    <message>
        <source>Icon</source>
        <translation>Icône</translation>
    </message>
    <message>
        <source>Describe this preset here (optional)</source>
        <translation>Décrivez ce préréglage ici (facultatif)</translation>
    </message>
    <message>
        <source>Export To API</source>
        <translation>Exporter pour l&apos;API</translation>
    </message>
    <message>
        <source>Export To Tessik</source>
        <translation>Exporter vers Tessik</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>My Presets</source>
        <translation>Mes préréglages</translation>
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
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Charger la photo précédente&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Load the next photo&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Charger la photo suivante&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 sur %2</translation>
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
        <translation>I</translation>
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
        <translation>V</translation>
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
        <translation>Afficher Prétraitement</translation>
    </message>
    <message>
        <source>PREPROCESSING</source>
        <translation>PRÉTRAITEMENT</translation>
    </message>
    <message>
        <source>Image Rescue</source>
        <translation>Sauver l&apos;image</translation>
    </message>
    <message>
        <source>Exposure Value</source>
        <translation>Valeur IL</translation>
    </message>
    <message>
        <source>Neutral Density</source>
        <translation>Filtre ND</translation>
    </message>
    <message>
        <source>Corrective Filter</source>
        <translation>Filtre correctif</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensité</translation>
    </message>
</context>
<context>
    <name>PresetWidget</name>
    <message>
        <source>+ Add or edit a preset</source>
        <translation>+ Ajouter ou modifier un préréglage</translation>
    </message>
    <message>
        <source>+ Add a group</source>
        <translation>+ Ajouter un groupe</translation>
    </message>
    <message>
        <source>   Export presets</source>
        <translation>   Exporter les préréglages</translation>
    </message>
    <message>
        <source>   Import presets</source>
        <translation>   Importer des préréglages</translation>
    </message>
    <message>
        <source>   Buy more</source>
        <translation>   Acheter plus</translation>
    </message>
    <message>
        <source>PRESETS</source>
        <translation>PRÉRÉGLAGES</translation>
    </message>
    <message>
        <source>Browse presets visually</source>
        <translation>Parcourir les préréglages en images</translation>
    </message>
    <message>
        <source>Browse presets in a list</source>
        <translation>Parcourir les préréglages en liste</translation>
    </message>
    <message>
        <source>Enter a group name</source>
        <translation>Saisissez un nom de groupe</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Export presets</source>
        <translation>Exporter les préréglages</translation>
    </message>
    <message>
        <source>edited</source>
        <translation>modifié</translation>
    </message>
    <message>
        <source>Export to file…</source>
        <translation>Exporter dans un fichier…</translation>
    </message>
    <message>
        <source>The presets could not be exported to %1.</source>
        <translation>Les préréglages n&apos;ont pas pu être exportés vers %1.</translation>
    </message>
    <message>
        <source>Import presets</source>
        <translation>Importer des préréglages</translation>
    </message>
    <message>
        <source>Imported Presets</source>
        <translation>Préréglages importés</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Heavy Portrait Vignette</source>
        <translation>Vignette forte</translation>
    </message>
    <message>
        <source>Light Portrait Vignette</source>
        <translation>Vignette légère</translation>
    </message>
    <message>
        <source>Brighten Edges Vignette</source>
        <translation>Bords éclaircis</translation>
    </message>
    <message>
        <source>Edge Depth Vignette</source>
        <translation>Profondeur des bords</translation>
    </message>
    <message>
        <source>Center Boost Vignette</source>
        <translation>Centre renforcé</translation>
    </message>
    <message>
        <source>Reset Vignette</source>
        <translation>Sans vignette</translation>
    </message>
    <message>
        <source>Blue Sky Field Gradient</source>
        <translation>Ciel bleu sur champ</translation>
    </message>
    <message>
        <source>Desert Landscape Gradient</source>
        <translation>Paysage désertique</translation>
    </message>
    <message>
        <source>Amber Field Gradient</source>
        <translation>Champ ambré</translation>
    </message>
    <message>
        <source>Waterfront Gradient</source>
        <translation>Bord de l&apos;eau</translation>
    </message>
    <message>
        <source>Shadow Floor Gradient</source>
        <translation>Sol ombragé</translation>
    </message>
    <message>
        <source>Reset Linear Gradient</source>
        <translation>Sans dégradé</translation>
    </message>
</context>
<context>
    <name>QuickCorrectWidget</name>
    <message>
        <source>Show Quick Corrections</source>
        <translation>Afficher Corrections rapides</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensité</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>R</source>
        <translation>R</translation>
    </message>
    <message>
        <source>G</source>
        <translation>V</translation>
    </message>
    <message>
        <source>B</source>
        <translation>B</translation>
    </message>
    <message>
        <source>QUICK CORRECTIONS</source>
        <translation>CORRECTIONS RAPIDES</translation>
    </message>
    <message>
        <source>Strength: 100</source>
        <translation>Intensité : 100</translation>
    </message>
    <message>
        <source>Exposure: 100</source>
        <translation>Exposition : 100</translation>
    </message>
    <message>
        <source>R: 0</source>
        <translation>R: 0</translation>
    </message>
    <message>
        <source>G: 0</source>
        <translation>V: 0</translation>
    </message>
    <message>
        <source>B: 0</source>
        <translation>B: 0</translation>
    </message>
    <message>
        <source>SKIP</source>
        <translation>IGNORER</translation>
    </message>
    <message>
        <source>SYNC</source>
        <translation>SYNCHRO</translation>
    </message>
    <message>
        <source>COPY</source>
        <translation>COPIER</translation>
    </message>
    <message>
        <source>PASTE</source>
        <translation>COLLER</translation>
    </message>
</context>
<context>
    <name>RAWAdjustmentsWidget</name>
    <message>
        <source>Open in RAW Editor</source>
        <translation>Ouvrir dans l&apos;éditeur RAW</translation>
    </message>
    <message>
        <source>Open in Velmora</source>
        <translation>Ouvrir dans Velmora</translation>
    </message>
    <message>
        <source>Ask when I open RAW files</source>
        <translation>Demander à l&apos;ouverture des fichiers RAW</translation>
    </message>
    <message>
        <source>Action to take when loading RAW files:</source>
        <translation>Au chargement des fichiers RAW :</translation>
    </message>
    <message>
        <source>RAW ADJUSTMENTS</source>
        <translation>RÉGLAGES RAW</translation>
    </message>
    <message>
        <source>Reprocess RAW File</source>
        <translation>Redévelopper le RAW</translation>
    </message>
    <message>
        <source>Reprocess All RAW Files</source>
        <translation>Redévelopper tous les RAW</translation>
    </message>
    <message>
        <source>Lens Correction</source>
        <translation>Correction objectif</translation>
    </message>
    <message>
        <source>camera not identified</source>
        <translation>appareil non identifié</translation>
    </message>
    <message>
        <source>lens not identified</source>
        <translation>objectif non identifié</translation>
    </message>
    <message>
        <source>RAW Adjustments not supported on this image</source>
        <translation>Pas de réglages RAW pour cette image</translation>
    </message>
</context>
<context>
    <name>RAWWidget</name>
    <message>
        <source>As Shot</source>
        <translation>Telle quelle</translation>
    </message>
    <message>
        <source>Incandescent</source>
        <translation>Incandescent</translation>
    </message>
    <message>
        <source>Fluorescent</source>
        <translation>Fluorescent</translation>
    </message>
    <message>
        <source>Sunny</source>
        <translation>Ensoleillé</translation>
    </message>
    <message>
        <source>Cloudy</source>
        <translation>Nuageux</translation>
    </message>
    <message>
        <source>Shady</source>
        <translation>Ombre</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Flash</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personnalisé</translation>
    </message>
    <message>
        <source>RAW ADJUSTMENTS</source>
        <translation>RÉGLAGES RAW</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>Highlight Recovery</source>
        <translation>Récup. tons clairs</translation>
    </message>
    <message>
        <source>Fill Light</source>
        <translation>Lumière d&apos;appoint</translation>
    </message>
    <message>
        <source>White Balance</source>
        <translation>Balance des blancs</translation>
    </message>
    <message>
        <source>Temp</source>
        <translation>Temp.</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Teinte</translation>
    </message>
    <message>
        <source>Lens Correction</source>
        <translation>Correction objectif</translation>
    </message>
    <message>
        <source>camera not identified</source>
        <translation>appareil non identifié</translation>
    </message>
    <message>
        <source>lens not identified</source>
        <translation>objectif non identifié</translation>
    </message>
    <message>
        <source>RAW Adjustments not supported on this image</source>
        <translation>Pas de réglages RAW pour cette image</translation>
    </message>
    <message>
        <source>Reset Corrections</source>
        <translation>Réinitialiser les corrections</translation>
    </message>
</context>
<context>
    <name>RawEditorWindow</name>
    <message>
        <source>Velmora RAW Editor</source>
        <translation>Éditeur RAW Velmora</translation>
    </message>
    <message>
        <source>S&amp;ync Settings</source>
        <translation>&amp;Synchroniser les réglages</translation>
    </message>
    <message>
        <source>Apply current settings to all remaining photos</source>
        <translation>Appliquer les réglages actuels à toutes les autres photos</translation>
    </message>
    <message>
        <source>Ctrl+Shift+V</source>
        <translation>Ctrl+Shift+V</translation>
    </message>
    <message>
        <source>&amp;Copy Settings</source>
        <translation>&amp;Copier les réglages</translation>
    </message>
    <message>
        <source>Copy current settings</source>
        <translation>Copier les réglages actuels</translation>
    </message>
    <message>
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message>
        <source>&amp;Paste Settings</source>
        <translation>Co&amp;ller les réglages</translation>
    </message>
    <message>
        <source>Paste settings to current image</source>
        <translation>Coller les réglages sur l&apos;image actuelle</translation>
    </message>
    <message>
        <source>Ctrl+V</source>
        <translation>Ctrl+V</translation>
    </message>
    <message>
        <source>RAW Editor</source>
        <translation>Éditeur RAW</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Synchronize</source>
        <translation>Synchroniser</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Ouvrir</translation>
    </message>
    <message>
        <source>Sync Settings</source>
        <translation>Synchroniser les réglages</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Apply current settings to all remaining photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Appliquer les réglages actuels à toutes les autres photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Édition</translation>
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
        <translation>Les fichiers existent déjà</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog</source>
        <translation>saveFileCollisionDialog</translation>
    </message>
    <message>
        <source>This file already exist in the folder you are saving to:</source>
        <translation>Ce fichier existe déjà dans le dossier de destination :</translation>
    </message>
    <message>
        <source>You can either cancel saving, choose to replace the existing file or change the name of the file being saved.</source>
        <translation>Vous pouvez annuler l&apos;enregistrement, remplacer le fichier existant ou renommer le fichier enregistré.</translation>
    </message>
    <message>
        <source>The file name you specified already exists. Please choose a different one.</source>
        <translation>Ce nom de fichier existe déjà. Choisissez-en un autre.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Remplacer</translation>
    </message>
    <message>
        <source>Change name</source>
        <translation>Renommer</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Garder les deux</translation>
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
        <translation>RAW en TIFF 8 bpp, les autres en JPEG</translation>
    </message>
    <message>
        <source>RAW to TIFF 16bpp, others to JPEG</source>
        <translation>RAW en TIFF 16 bpp, les autres en JPEG</translation>
    </message>
    <message>
        <source>Same folder as original</source>
        <translation>Dossier de l&apos;original</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personnalisé</translation>
    </message>
    <message>
        <source>&lt;Filename&gt;_Velmora</source>
        <translation>&lt;Nom&gt;_Velmora</translation>
    </message>
    <message>
        <source>&lt;Custom&gt;-&lt;counter&gt;</source>
        <translation>&lt;Texte&gt;-&lt;compteur&gt;</translation>
    </message>
    <message>
        <source>&lt;Filename&gt;&lt;Custom&gt;</source>
        <translation>&lt;Nom&gt;&lt;Texte&gt;</translation>
    </message>
    <message>
        <source>Same as original</source>
        <translation>Comme l&apos;original</translation>
    </message>
    <message>
        <source>10 Megapixel</source>
        <translation>10 mégapixels</translation>
    </message>
    <message>
        <source>5 Megapixel</source>
        <translation>5 mégapixels</translation>
    </message>
    <message>
        <source>2 Megapixel</source>
        <translation>2 mégapixels</translation>
    </message>
    <message>
        <source>1 Megapixel</source>
        <translation>1 mégapixel</translation>
    </message>
    <message>
        <source>For Facebook</source>
        <translation>Pour Facebook</translation>
    </message>
    <message>
        <source>For Email</source>
        <translation>Pour e-mail</translation>
    </message>
    <message numerus="yes">
        <source>Saving %n photo(s):</source>
        <translation>
            <numerusform>Enregistrement de %n photo :</numerusform>
            <numerusform>Enregistrement de %n photos :</numerusform>
        </translation>
    </message>
    <message>
        <source>Corrected</source>
        <translation>Corrigées</translation>
    </message>
    <message>
        <source>Select a directory</source>
        <translation>Choisir un dossier</translation>
    </message>
    <message>
        <source>Save files</source>
        <translation>Enregistrer les fichiers</translation>
    </message>
    <message>
        <source>saveFileDialog</source>
        <translation>saveFileDialog</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Choisir</translation>
    </message>
    <message>
        <source>Put in sub-folder:</source>
        <translation>Dans le sous-dossier :</translation>
    </message>
    <message>
        <source>Naming your photo:</source>
        <translation>Nom de la photo :</translation>
    </message>
    <message>
        <source>Custom:</source>
        <translation>Texte :</translation>
    </message>
    <message>
        <source>Example filename:</source>
        <translation>Exemple :</translation>
    </message>
    <message>
        <source>If files with the same name already exist:</source>
        <translation>Si des fichiers du même nom existent :</translation>
    </message>
    <message>
        <source>Replace existing</source>
        <translation>Remplacer l&apos;existant</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Garder les deux</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Arrêter</translation>
    </message>
    <message>
        <source>File Settings:</source>
        <translation>Réglages du fichier :</translation>
    </message>
    <message>
        <source>Save file as:</source>
        <translation>Enregistrer en :</translation>
    </message>
    <message>
        <source>Output Color Space:</source>
        <translation>Espace colorimétrique :</translation>
    </message>
    <message>
        <source>Reduce size:</source>
        <translation>Réduire la taille :</translation>
    </message>
    <message>
        <source>Use these settings without asking next time</source>
        <translation>Utiliser ces réglages sans demander la prochaine fois</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
</context>
<context>
    <name>SaveFilesTask</name>
    <message>
        <source>no file name could be found for it</source>
        <translation>aucun nom de fichier n&apos;a été trouvé pour elle</translation>
    </message>
    <message>
        <source>the photo could not be opened or corrected</source>
        <translation>la photo n&apos;a pas pu être ouverte ni corrigée</translation>
    </message>
</context>
<context>
    <name>SkinWidget</name>
    <message>
        <source>Face Only</source>
        <translation>Visage seul</translation>
    </message>
    <message>
        <source>Full Body</source>
        <translation>Corps entier</translation>
    </message>
    <message>
        <source>Subtle</source>
        <translation>Subtil</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Par défaut</translation>
    </message>
    <message>
        <source>Super Smooth</source>
        <translation>Très lisse</translation>
    </message>
    <message>
        <source>SKIN</source>
        <translation>PEAU</translation>
    </message>
    <message>
        <source>Lumiva Smooth</source>
        <translation>Lumiva Smooth</translation>
    </message>
    <message>
        <source>Smooth Area</source>
        <translation>Zone</translation>
    </message>
    <message>
        <source>Smoothing Type</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>Blemish Removal</source>
        <translation>Imperfections</translation>
    </message>
    <message>
        <source>Infrared Removal</source>
        <translation>Infrarouge</translation>
    </message>
    <message>
        <source>Shine Removal</source>
        <translation>Brillance</translation>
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
        <translation>INTENSITÉ</translation>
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
        <translation>Afficher Tons</translation>
    </message>
    <message>
        <source>TONE</source>
        <translation>TONS</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposition</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Bas</translation>
    </message>
    <message>
        <source>Med</source>
        <translation>Moy</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Fort</translation>
    </message>
    <message>
        <source>Face Aware</source>
        <translation>Visages</translation>
    </message>
    <message>
        <source>On</source>
        <translation>Oui</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>Non</translation>
    </message>
    <message>
        <source>Black Point</source>
        <translation>Point noir</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>Profondeur</translation>
    </message>
    <message>
        <source>High Contr</source>
        <translation>Contr.</translation>
    </message>
    <message>
        <source>High Def</source>
        <translation>Défin.</translation>
    </message>
    <message>
        <source>Skin &amp;&amp; Depth Bias</source>
        <translation>Peau &amp;&amp; prof.</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Bright</source>
        <translation>Clair</translation>
    </message>
    <message>
        <source>Light Diffusion</source>
        <translation>Diffusion</translation>
    </message>
</context>
<context>
    <name>VMRMainWindow</name>
    <message>
        <source>Processing files...</source>
        <translation>Traitement des fichiers…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message numerus="yes">
        <source>Corrections complete, %n photo(s) saved.</source>
        <translation>
            <numerusform>Corrections terminées, %n photo enregistrée.</numerusform>
            <numerusform>Corrections terminées, %n photos enregistrées.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Click below to close the photo(s) you just saved, or click &apos;Done&apos; to leave them open in %1.</source>
        <translation>
            <numerusform>Cliquez ci-dessous pour fermer la photo que vous venez d&apos;enregistrer, ou sur « Terminé » pour la laisser ouverte dans %1.</numerusform>
            <numerusform>Cliquez ci-dessous pour fermer les photos que vous venez d&apos;enregistrer, ou sur « Terminé » pour les laisser ouvertes dans %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Done</source>
        <translation>
            <numerusform>Terminé</numerusform>
            <numerusform>Terminé</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved.</source>
        <translation>
            <numerusform>%n photo non enregistrée.</numerusform>
            <numerusform>%n photos non enregistrées.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Warning: %n photo(s) was not saved.  Click &apos;Leave Photo(s) Open&apos; and save again - and verify the folder where the images will be saved.</source>
        <translation>
            <numerusform>Attention : %n photo n&apos;a pas été enregistrée. Cliquez sur « Laisser la photo ouverte », enregistrez à nouveau et vérifiez le dossier de destination.</numerusform>
            <numerusform>Attention : %n photos n&apos;ont pas été enregistrées. Cliquez sur « Laisser les photos ouvertes », enregistrez à nouveau et vérifiez le dossier de destination.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Leave photo(s) open</source>
        <translation>
            <numerusform>Laisser la photo ouverte</numerusform>
            <numerusform>Laisser les photos ouvertes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Close photo(s)</source>
        <translation>
            <numerusform>Fermer la photo</numerusform>
            <numerusform>Fermer les photos</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 (to %2): %3</source>
        <translation>%1 (vers %2) : %3</translation>
    </message>
    <message>
        <source>no target</source>
        <translation>aucune destination</translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved because the save was cancelled.</source>
        <translation>
            <numerusform>%n photo non enregistrée car l&apos;enregistrement a été annulé.</numerusform>
            <numerusform>%n photos non enregistrées car l&apos;enregistrement a été annulé.</numerusform>
        </translation>
    </message>
    <message>
        <source>No photo was saved.</source>
        <translation>Aucune photo n’a été enregistrée.</translation>
    </message>
</context>
</TS>
