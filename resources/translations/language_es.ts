<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es" sourcelanguage="en">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Version </source>
        <translation>Versión </translation>
    </message>
    <message>
        <source>About </source>
        <translation>Acerca de </translation>
    </message>
    <message>
        <source>About %1</source>
        <translation>Acerca de %1</translation>
    </message>
    <message>
        <source>About Velmora Omnira</source>
        <translation>Acerca de Velmora Omnira</translation>
    </message>
    <message>
        <source>Version 1.1.1</source>
        <translation>Versión 1.1.1</translation>
    </message>
    <message>
        <source>Velmora Omnira</source>
        <translation>Velmora Omnira</translation>
    </message>
    <message>
        <source>Velmora: spend less time editing and more time doing what you love - taking amazing photos.</source>
        <translation>Velmora: dedique menos tiempo a editar y más a lo que le gusta: hacer fotos increíbles.</translation>
    </message>
    <message>
        <source>Beautify &amp; Red-Eye powered by</source>
        <translation>Embellecimiento y ojos rojos con tecnología de</translation>
    </message>
    <message>
        <source>Open Hubrix</source>
        <translation>Abrir Hubrix</translation>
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
        <translation>Mínimo</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Predeterminado</translation>
    </message>
    <message>
        <source>Stronger</source>
        <translation>Más fuerte</translation>
    </message>
    <message>
        <source>Maximum</source>
        <translation>Máximo</translation>
    </message>
    <message>
        <source>Show Color</source>
        <translation>Mostrar color</translation>
    </message>
    <message>
        <source>COLOR</source>
        <translation>COLOR</translation>
    </message>
    <message>
        <source>Color Restore</source>
        <translation>Rescatar color</translation>
    </message>
    <message>
        <source>Color Vibrancy</source>
        <translation>Viveza color</translation>
    </message>
    <message>
        <source>Fidelity</source>
        <translation>Fidelidad</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Vivid</source>
        <translation>Vívido</translation>
    </message>
    <message>
        <source>Tint Correction</source>
        <translation>Dominante</translation>
    </message>
    <message>
        <source>No tint detected.</source>
        <translation>No se detectó dominante.</translation>
    </message>
    <message>
        <source>Sky Enhance</source>
        <translation>Realzar cielo</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensidad</translation>
    </message>
    <message>
        <source>Foliage Enhance</source>
        <translation>Realzar follaje</translation>
    </message>
    <message>
        <source>Tint has been detected</source>
        <translation>Dominante detectada</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Ninguno</translation>
    </message>
</context>
<context>
    <name>CropCustomAspectRatioDialog</name>
    <message>
        <source>Enter Custom Aspect Ratio</source>
        <translation>Introducir proporción personalizada</translation>
    </message>
    <message>
        <source>Aspect Ratio:</source>
        <translation>Proporción:</translation>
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
        <translation>Girar</translation>
    </message>
    <message>
        <source>Flip Horizontally</source>
        <translation>Voltear horizontalmente</translation>
    </message>
    <message>
        <source>Flip Vertically</source>
        <translation>Voltear verticalmente</translation>
    </message>
    <message>
        <source>Start Cropping</source>
        <translation>Empezar a recortar</translation>
    </message>
    <message>
        <source>Show Crop</source>
        <translation>Mostrar recorte</translation>
    </message>
    <message>
        <source>CROP</source>
        <translation>RECORTE</translation>
    </message>
    <message>
        <source>Aspect Ratio</source>
        <translation>Proporción</translation>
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
        <translation>Transpuesto</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personalizado</translation>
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
        <translation>1 : 1 cuadrado</translation>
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
        <translation>Restablecer</translation>
    </message>
    <message>
        <source>Apply Crop</source>
        <translation>Recortar</translation>
    </message>
</context>
<context>
    <name>DetailsWidget</name>
    <message>
        <source>Default</source>
        <translation>Predeterminado</translation>
    </message>
    <message>
        <source>Portrait</source>
        <translation>Retrato</translation>
    </message>
    <message>
        <source>Night</source>
        <translation>Noche</translation>
    </message>
    <message>
        <source>Camera Phone</source>
        <translation>Cámara del móvil</translation>
    </message>
    <message>
        <source>Strongest</source>
        <translation>La más fuerte</translation>
    </message>
    <message>
        <source>Show Details</source>
        <translation>Mostrar detalles</translation>
    </message>
    <message>
        <source>DETAILS</source>
        <translation>DETALLES</translation>
    </message>
    <message>
        <source>Sharpening</source>
        <translation>Enfoque</translation>
    </message>
    <message>
        <source>Noise</source>
        <translation>Ruido</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensidad</translation>
    </message>
    <message>
        <source>Details</source>
        <translation>Detalle</translation>
    </message>
    <message>
        <source>No noise has been detected.</source>
        <translation>No se detectó ruido.</translation>
    </message>
    <message>
        <source>Noise has been detected.</source>
        <translation>Se detectó ruido.</translation>
    </message>
</context>
<context>
    <name>DropNameCollisionDialog</name>
    <message>
        <source>Duplicated preset</source>
        <translation>Preajuste duplicado</translation>
    </message>
    <message>
        <source>There&apos;s a preset with the same name in that group. Overwrite the existing preset with the one you are dragging, or save this preset with a new name?</source>
        <translation>Ya hay un preajuste con el mismo nombre en ese grupo. ¿Sobrescribir el preajuste existente con el que está arrastrando o guardar este preajuste con otro nombre?</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Sobrescribir</translation>
    </message>
    <message>
        <source>Change name</source>
        <translation>Cambiar nombre</translation>
    </message>
</context>
<context>
    <name>EyesWidget</name>
    <message>
        <source>Umbrella</source>
        <translation>Paraguas</translation>
    </message>
    <message>
        <source>Ringlight</source>
        <translation>Aro de luz</translation>
    </message>
    <message>
        <source>Softbox</source>
        <translation>Caja de luz</translation>
    </message>
    <message>
        <source>Beauty Dish</source>
        <translation>Plato de belleza</translation>
    </message>
    <message>
        <source>Outdoors</source>
        <translation>Exterior</translation>
    </message>
    <message>
        <source>EYES</source>
        <translation>OJOS</translation>
    </message>
    <message>
        <source>Auto Red-Eye</source>
        <translation>Ojos rojos automático</translation>
    </message>
    <message>
        <source>Eye Enhance</source>
        <translation>Realzar ojos</translation>
    </message>
    <message>
        <source>Eye Enlarge</source>
        <translation>Agrandar ojos</translation>
    </message>
    <message>
        <source>Dark Circles</source>
        <translation>Ojeras</translation>
    </message>
    <message>
        <source>Catchlights</source>
        <translation>Brillo de ojos</translation>
    </message>
</context>
<context>
    <name>FaceCreationHint</name>
    <message>
        <source>This face is already marked. Click the left eye of a face without a box.</source>
        <translation>Esta cara ya está marcada. Haga clic en el ojo izquierdo de una cara sin recuadro.</translation>
    </message>
</context>
<context>
    <name>FaceSelectionWidget</name>
    <message numerus="yes">
        <source>FACE SELECTION (%1 found)</source>
        <translation>
            <numerusform>CARAS (%1 encontrada)</numerusform>
            <numerusform>CARAS (%1 encontradas)</numerusform>
        </translation>
    </message>
    <message>
        <source>FACE SELECTION</source>
        <translation>CARAS</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Select a face to zoom and pan&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Elija una cara para acercarla y centrarla&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Show &amp;&amp; Adjust Control Points</source>
        <translation>Mostrar y ajustar puntos de control</translation>
    </message>
    <message>
        <source>Face, Blink, Smile Detection</source>
        <translation>Detectar caras, parpadeos y sonrisas</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Shows faces, eyes, and smiles detected by the Face Detection library, available in the Velmora SDK.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Muestra las caras, ojos y sonrisas que detecta la biblioteca de detección de caras del SDK de Velmora.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Reset Faces</source>
        <translation>Restablecer caras</translation>
    </message>
    <message>
        <source>Manually Add Face</source>
        <translation>Añadir cara</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Click here, then click the left eye, then right eye in faces that were not automatically detected&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Haga clic aquí y luego en el ojo izquierdo y en el derecho de las caras que no se detectaron automáticamente&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Aplicar</translation>
    </message>
    <message>
        <source>Accept</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Click the left eye, then the right eye in a face that was not automatically detected.</source>
        <translation>Haga clic en el ojo izquierdo y luego en el derecho de una cara que no se detectó automáticamente.</translation>
    </message>
    <message>
        <source>No faces detected</source>
        <translation>No se detectaron caras</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Shows faces, eyes, and smiles detected by the Face Detection library, available in the Velmora SDK.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Muestra las caras, ojos y sonrisas que detecta la biblioteca de detección de caras del SDK de Velmora.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Click the left eye, then the right eye in a face that was not automatically detected.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;br&gt;Haga clic en el ojo izquierdo y luego en el derecho de una cara que no se detectó automáticamente.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
</context>
<context>
    <name>FaceWidget</name>
    <message>
        <source>Fine</source>
        <translation>Fino</translation>
    </message>
    <message>
        <source>Medium</source>
        <translation>Medio</translation>
    </message>
    <message>
        <source>Coarse</source>
        <translation>Grueso</translation>
    </message>
    <message>
        <source>FACE</source>
        <translation>CARA</translation>
    </message>
    <message>
        <source>Face Contouring</source>
        <translation>Contorno</translation>
    </message>
    <message>
        <source>Teeth Whitening</source>
        <translation>Blanqueo</translation>
    </message>
    <message>
        <source>Lip Sharpening</source>
        <translation>Enfocar labios</translation>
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
        <translation>Mostrar retoques finales</translation>
    </message>
    <message>
        <source>FINISHING TOOLS</source>
        <translation>RETOQUES FINALES</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Mezcla</translation>
    </message>
    <message>
        <source>Color Temp</source>
        <translation>Temperatura</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Matiz</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposición</translation>
    </message>
    <message>
        <source>Blacks</source>
        <translation>Negros</translation>
    </message>
    <message>
        <source>Shadows</source>
        <translation>Sombras</translation>
    </message>
    <message>
        <source>Highlights</source>
        <translation>Iluminaciones</translation>
    </message>
    <message>
        <source>Whites</source>
        <translation>Blancos</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Saturación</translation>
    </message>
    <message>
        <source>Vibrance</source>
        <translation>Viveza</translation>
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
        <translation>Blanco</translation>
    </message>
    <message>
        <source>Pale</source>
        <translation>Pálido</translation>
    </message>
    <message>
        <source>Warm</source>
        <translation>Cálido</translation>
    </message>
    <message>
        <source>Tan</source>
        <translation>Bronceado</translation>
    </message>
    <message>
        <source>Foundation</source>
        <translation>Base</translation>
    </message>
</context>
<context>
    <name>GenericToolWidget</name>
    <message>
        <source>None</source>
        <translation>Ninguno</translation>
    </message>
</context>
<context>
    <name>GraduatedFilterWidget</name>
    <message>
        <source>Show Graduated Filter</source>
        <translation>Mostrar filtro degradado</translation>
    </message>
    <message>
        <source>Show Graduated Filter Adjustments</source>
        <translation>Mostrar ajustes del filtro degradado</translation>
    </message>
    <message>
        <source>GRADUATED FILTER</source>
        <translation>FILTRO DEGRADADO</translation>
    </message>
    <message>
        <source>Blend</source>
        <translation>Mezcla</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Preajuste</translation>
    </message>
    <message>
        <source>Shape</source>
        <translation>Forma</translation>
    </message>
    <message>
        <source>Radial Gradient</source>
        <translation>Radial</translation>
    </message>
    <message>
        <source>Linear Gradient</source>
        <translation>Lineal</translation>
    </message>
    <message>
        <source>Place Center</source>
        <translation>Situar centro</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Tamaño</translation>
    </message>
    <message>
        <source>Feather</source>
        <translation>Difuminar</translation>
    </message>
    <message>
        <source>Rotation</source>
        <translation>Rotación</translation>
    </message>
    <message>
        <source>INSIDE</source>
        <translation>DENTRO</translation>
    </message>
    <message>
        <source>OUTSIDE</source>
        <translation>FUERA</translation>
    </message>
    <message>
        <source>Swap settings on layers, and select the other layer</source>
        <translation>Intercambiar los ajustes de las capas y elegir la otra capa</translation>
    </message>
    <message>
        <source>Sky Enhance</source>
        <translation>Realzar cielo</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensidad</translation>
    </message>
    <message>
        <source>Foliage Enhance</source>
        <translation>Realzar follaje</translation>
    </message>
    <message>
        <source>TOP</source>
        <translation>ARRIBA</translation>
    </message>
    <message>
        <source>BOTTOM</source>
        <translation>ABAJO</translation>
    </message>
    <message>
        <source>Color Temp</source>
        <translation>Temperatura</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Matiz</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposición</translation>
    </message>
    <message>
        <source>Blacks</source>
        <translation>Negros</translation>
    </message>
    <message>
        <source>Shadows</source>
        <translation>Sombras</translation>
    </message>
    <message>
        <source>Highlights</source>
        <translation>Iluminaciones</translation>
    </message>
    <message>
        <source>Whites</source>
        <translation>Blancos</translation>
    </message>
    <message>
        <source>Saturation</source>
        <translation>Saturación</translation>
    </message>
    <message>
        <source>Color Vibrance</source>
        <translation>Viveza color</translation>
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
        <translation>Datos de histograma no válidos.</translation>
    </message>
</context>
<context>
    <name>HistogramWidget</name>
    <message>
        <source>HISTOGRAM</source>
        <translation>HISTOGRAMA</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Highlight pure black content in the preview image&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Resaltar el negro puro en la vista previa&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Highlight pure white content in the preview image&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Resaltar el blanco puro en la vista previa&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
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
        <translation>Aplicando Velmora</translation>
    </message>
</context>
<context>
    <name>JobDialog</name>
    <message>
        <source>Corrected</source>
        <translation>Corregidas</translation>
    </message>
    <message>
        <source>Originals</source>
        <translation>Originales</translation>
    </message>
    <message>
        <source>Please enter your Kadrix account info and Order ID</source>
        <translation>Introduzca los datos de su cuenta de Kadrix y el número de pedido</translation>
    </message>
    <message>
        <source>Select Source folder</source>
        <translation>Elegir carpeta de origen</translation>
    </message>
    <message>
        <source>Select folder</source>
        <translation>Elegir carpeta</translation>
    </message>
    <message>
        <source>You don&apos;t have write permissions for this folder.</source>
        <translation>No tiene permiso de escritura en esta carpeta.</translation>
    </message>
    <message>
        <source>Please select a different one.</source>
        <translation>Elija otra.</translation>
    </message>
    <message>
        <source>Kadrix server</source>
        <translation>Servidor de Kadrix</translation>
    </message>
    <message>
        <source>Enter custom Kadrix server</source>
        <translation>Introducir un servidor de Kadrix propio</translation>
    </message>
    <message>
        <source>Session Configuration</source>
        <translation>Configuración de la sesión</translation>
    </message>
    <message>
        <source>Source Folder</source>
        <translation>Carpeta de origen</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Elegir</translation>
    </message>
    <message>
        <source>Include subfolders</source>
        <translation>Incluir subcarpetas</translation>
    </message>
    <message>
        <source>Preset Group</source>
        <translation>Grupo de preajustes</translation>
    </message>
    <message>
        <source>Preset to apply</source>
        <translation>Preajuste que se aplicará</translation>
    </message>
    <message>
        <source>Output files</source>
        <translation>Archivos de salida</translation>
    </message>
    <message>
        <source>Specify folder</source>
        <translation>Indicar carpeta</translation>
    </message>
    <message>
        <source>Relative to input folder</source>
        <translation>Relativa a la carpeta de entrada</translation>
    </message>
    <message>
        <source>Relative path cannot be empty!</source>
        <translation>La ruta relativa no puede estar vacía.</translation>
    </message>
    <message>
        <source>Overwrite original</source>
        <translation>Sobrescribir original</translation>
    </message>
    <message>
        <source>Original files</source>
        <translation>Archivos originales</translation>
    </message>
    <message>
        <source>Move to specific folder</source>
        <translation>Mover a una carpeta concreta</translation>
    </message>
    <message>
        <source>Delete original</source>
        <translation>Eliminar original</translation>
    </message>
    <message>
        <source>Leave original in folder</source>
        <translation>Dejar el original en la carpeta</translation>
    </message>
    <message>
        <source>Kadrix Verdane Uploader</source>
        <translation>Kadrix Verdane Uploader</translation>
    </message>
    <message>
        <source>Enable auto-upload after corrections</source>
        <translation>Subir automáticamente tras las correcciones</translation>
    </message>
    <message>
        <source>New to Kadrix?</source>
        <translation>¿Es nuevo en Kadrix?</translation>
    </message>
    <message>
        <source>Username:</source>
        <translation>Usuario:</translation>
    </message>
    <message>
        <source>Kadrix Username</source>
        <translation>Usuario de Kadrix</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Contraseña:</translation>
    </message>
    <message>
        <source>Kadrix Password</source>
        <translation>Contraseña de Kadrix</translation>
    </message>
    <message>
        <source>Order ID:</source>
        <translation>N.º de pedido:</translation>
    </message>
    <message>
        <source>Unique Order ID</source>
        <translation>Número de pedido único</translation>
    </message>
    <message>
        <source>Priority:</source>
        <translation>Prioridad:</translation>
    </message>
    <message>
        <source>Kadrix server:</source>
        <translation>Servidor de Kadrix:</translation>
    </message>
    <message>
        <source>Edit custom server</source>
        <translation>Editar servidor propio</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Click to setup Darrow for a ROES-based workflow.  This overwrites the original file and backs up the original to a subfolder called &amp;quot;original-backup&amp;quot;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Haga clic para preparar Darrow para un flujo de trabajo con ROES. Se sobrescribe el archivo original y se guarda una copia del original en una subcarpeta llamada &amp;quot;original-backup&amp;quot;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
</context>
<context>
    <name>JobSaveFilesTask</name>
    <message>
        <source>the job gives no place to save it</source>
        <translation>el trabajo no indica dónde guardarla</translation>
    </message>
    <message>
        <source>its back-up could not be written to %1: %2</source>
        <translation>no se pudo escribir su copia de seguridad en %1: %2</translation>
    </message>
</context>
<context>
    <name>LRMainWindow</name>
    <message>
        <source>Processing files...</source>
        <translation>Procesando archivos...</translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) could not be written and keep their old content.</source>
        <translation>
            <numerusform>No se pudo escribir %n foto, que conserva su contenido anterior.</numerusform>
            <numerusform>No se pudieron escribir %n fotos, que conservan su contenido anterior.</numerusform>
        </translation>
    </message>
    <message>
        <source>These corrections could not be kept for the next start.</source>
        <translation>No se pudieron guardar estas correcciones para el próximo inicio.</translation>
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
        <translation>Comprar más</translation>
    </message>
    <message>
        <source>LOOKS</source>
        <translation>LOOKS</translation>
    </message>
    <message>
        <source>Browse LOOKs visually</source>
        <translation>Ver LOOKs como imágenes</translation>
    </message>
    <message>
        <source>Browse LOOks in a list</source>
        <translation>Ver LOOKs en una lista</translation>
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
        <translation>Mostrar LOOKs</translation>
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
        <translation>Grupo</translation>
    </message>
    <message>
        <source>LOOK</source>
        <translation>LOOK</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensidad</translation>
    </message>
    <message>
        <source>Buy More...</source>
        <translation>Comprar</translation>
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
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Save All</source>
        <translation>Guardar todo</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Save/Next Page</source>
        <translation>Guardar/Siguiente</translation>
    </message>
    <message>
        <source>Close and Save</source>
        <translation>Guardar y cerrar</translation>
    </message>
    <message numerus="yes">
        <source>Next Image(s)</source>
        <translation>
            <numerusform>Imagen siguiente</numerusform>
            <numerusform>Imágenes siguientes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Previous Image(s)</source>
        <translation>
            <numerusform>Imagen anterior</numerusform>
            <numerusform>Imágenes anteriores</numerusform>
        </translation>
    </message>
    <message>
        <source>About v:</source>
        <translation>Acerca de v:</translation>
    </message>
    <message>
        <source>Files are in unsupported format, the application will close</source>
        <translation>Los archivos tienen un formato no compatible; la aplicación se cerrará</translation>
    </message>
    <message>
        <source>One or more files are in unsupported format</source>
        <translation>Uno o varios archivos tienen un formato no compatible</translation>
    </message>
    <message>
        <source>loading...</source>
        <translation>cargando...</translation>
    </message>
    <message>
        <source>Export API Parameters To</source>
        <translation>Exportar parámetros de API a</translation>
    </message>
    <message>
        <source>API parameters successfully exported to:
%1</source>
        <translation>Parámetros de API exportados a:
%1</translation>
    </message>
    <message>
        <source>Failed to export API to:
%1</source>
        <translation>No se pudo exportar la API a:
%1</translation>
    </message>
    <message>
        <source>There&apos;s a preset with the same name in the shared presets file. Overwrite the existing preset, or save this preset with a new name?</source>
        <translation>Ya hay un preajuste con el mismo nombre en el archivo de preajustes compartidos. ¿Sobrescribir el preajuste existente o guardar este preajuste con otro nombre?</translation>
    </message>
    <message>
        <source>Preset successfully exported to Tessik</source>
        <translation>Preajuste exportado a Tessik</translation>
    </message>
    <message>
        <source>failed exporting preset</source>
        <translation>no se pudo exportar el preajuste</translation>
    </message>
    <message>
        <source>The preset was exported to:
%1

Please launch Velmora Tessik and you&apos;ll find your new preset there.</source>
        <translation>El preajuste se exportó a:
%1

Inicie Velmora Tessik y encontrará allí su nuevo preajuste.</translation>
    </message>
    <message>
        <source>Open Batchwell</source>
        <translation>Abrir Batchwell</translation>
    </message>
    <message>
        <source>Click to Learn more about Batchwell Processing</source>
        <translation>Haga clic para saber más sobre el procesado con Batchwell</translation>
    </message>
    <message>
        <source>About Batchwell Processing</source>
        <translation>Acerca del procesado con Batchwell</translation>
    </message>
    <message>
        <source>This new technology is not available yet for API or use in Tessik.
Interested?  Please let us know!  
Would you like to see what they do?</source>
        <translation>Esta nueva tecnología aún no está disponible para la API ni en Tessik.
¿Le interesa? ¡Díganoslo!
¿Quiere ver lo que hace?</translation>
    </message>
    <message>
        <source>MainWindow/</source>
        <translation>MainWindow/</translation>
    </message>
    <message>
        <source>%1 was asked to start a new job.</source>
        <translation>Se ha pedido a %1 que empiece un nuevo trabajo.</translation>
    </message>
    <message>
        <source>Should %1 close the current job and open the new job?</source>
        <translation>¿Debe %1 cerrar el trabajo actual y abrir el nuevo?</translation>
    </message>
    <message>
        <source>Preset group requested in job manifest does not exist. </source>
        <translation>El grupo de preajustes que pide el trabajo no existe. </translation>
    </message>
    <message>
        <source>Preset requested in job manifest does not exist. </source>
        <translation>El preajuste que pide el trabajo no existe. </translation>
    </message>
    <message>
        <source>Output folder requested in job manifest is not writable. </source>
        <translation>No se puede escribir en la carpeta de salida que pide el trabajo. </translation>
    </message>
    <message>
        <source>Backup folder requested in job manifest is not writable. </source>
        <translation>No se puede escribir en la carpeta de copia que pide el trabajo. </translation>
    </message>
    <message>
        <source>Failed to load job manifest:</source>
        <translation>No se pudo cargar el trabajo:</translation>
    </message>
    <message>
        <source>Darrow</source>
        <translation>Darrow</translation>
    </message>
    <message>
        <source>This will terminate your current session.
Any unsaved changes will be lost.</source>
        <translation>Se cerrará la sesión actual.
Se perderán los cambios no guardados.</translation>
    </message>
    <message>
        <source>Select Source folder</source>
        <translation>Elegir carpeta de origen</translation>
    </message>
    <message>
        <source>Saving images...</source>
        <translation>Guardando imágenes...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Supported files formats are: </source>
        <translation>Formatos de archivo compatibles: </translation>
    </message>
    <message>
        <source>Select one or more files to open</source>
        <translation>Elija uno o varios archivos para abrir</translation>
    </message>
    <message>
        <source>You are opening RAW files. Would you like to develop them in the RAW Editor or open them with default settings?</source>
        <translation>Está abriendo archivos RAW. ¿Quiere revelarlos en el editor RAW o abrirlos con los ajustes predeterminados?</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Abrir</translation>
    </message>
    <message>
        <source>Develop</source>
        <translation>Revelar</translation>
    </message>
    <message>
        <source>Remember this choice</source>
        <translation>Recordar esta opción</translation>
    </message>
    <message>
        <source>Saving: %1</source>
        <translation>Guardando: %1</translation>
    </message>
    <message>
        <source>New preset</source>
        <translation>Nuevo preajuste</translation>
    </message>
    <message>
        <source>Are you sure you want to delete the preset:
&apos;%1&apos;?</source>
        <translation>¿Seguro que quiere eliminar el preajuste:
«%1»?</translation>
    </message>
    <message>
        <source>This operation cannot be undone.</source>
        <translation>Esta operación no se puede deshacer.</translation>
    </message>
    <message numerus="yes">
        <source>There are %n preset(s) in this group that will also be deleted.  This operation cannot be undone.</source>
        <translation>
            <numerusform>Este grupo contiene %n preajuste que también se eliminará. Esta operación no se puede deshacer.</numerusform>
            <numerusform>Este grupo contiene %n preajustes que también se eliminarán. Esta operación no se puede deshacer.</numerusform>
        </translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Acerca &amp;de</translation>
    </message>
    <message>
        <source>&amp;Open...</source>
        <translation>&amp;Abrir...</translation>
    </message>
    <message>
        <source>S&amp;ync Settings</source>
        <translation>&amp;Sincronizar ajustes</translation>
    </message>
    <message>
        <source>Apply current settings to all remaining photos</source>
        <translation>Aplicar los ajustes actuales a las demás fotos</translation>
    </message>
    <message>
        <source>&amp;Copy Settings</source>
        <translation>&amp;Copiar ajustes</translation>
    </message>
    <message>
        <source>Copy current settings</source>
        <translation>Copiar los ajustes actuales</translation>
    </message>
    <message>
        <source>&amp;Paste Settings</source>
        <translation>&amp;Pegar ajustes</translation>
    </message>
    <message>
        <source>Paste settings to current image</source>
        <translation>Pegar los ajustes en la imagen actual</translation>
    </message>
    <message>
        <source>Ctrl+V</source>
        <translation>Ctrl+V</translation>
    </message>
    <message>
        <source>&amp;Print...</source>
        <translation>&amp;Imprimir...</translation>
    </message>
    <message>
        <source>&amp;Single View</source>
        <translation>Vista &amp;individual</translation>
    </message>
    <message>
        <source>&amp;Dual View</source>
        <translation>Vista &amp;doble</translation>
    </message>
    <message>
        <source>&amp;First Image</source>
        <translation>&amp;Primera imagen</translation>
    </message>
    <message>
        <source>&amp;Previous Image</source>
        <translation>Imagen &amp;anterior</translation>
    </message>
    <message>
        <source>&amp;Next Image</source>
        <translation>Imagen &amp;siguiente</translation>
    </message>
    <message>
        <source>&amp;Last Image</source>
        <translation>Ú&amp;ltima imagen</translation>
    </message>
    <message>
        <source>User &amp;Manual</source>
        <translation>&amp;Manual del usuario</translation>
    </message>
    <message>
        <source>Get &amp;Support</source>
        <translation>&amp;Obtener asistencia</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Guardar</translation>
    </message>
    <message>
        <source>Save current files</source>
        <translation>Guardar los archivos actuales</translation>
    </message>
    <message>
        <source>S&amp;ave As...</source>
        <translation>Guardar c&amp;omo...</translation>
    </message>
    <message>
        <source>Save current files without using default settings</source>
        <translation>Guardar los archivos actuales sin los ajustes predeterminados</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>Ce&amp;rrar</translation>
    </message>
    <message>
        <source>C&amp;lose All</source>
        <translation>Cerrar to&amp;do</translation>
    </message>
    <message>
        <source>Face, Blink, Smile Detection</source>
        <translation>Detectar caras, parpadeos y sonrisas</translation>
    </message>
    <message>
        <source>Sa&amp;ve All</source>
        <translation>Guardar &amp;todo</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Ayuda</translation>
    </message>
    <message>
        <source>Export To API</source>
        <translation>Exportar para la API</translation>
    </message>
    <message>
        <source>&amp;6-Up View</source>
        <translation>Vista de &amp;6</translation>
    </message>
    <message>
        <source>&amp;Save and Close</source>
        <translation>Guardar y &amp;cerrar</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Deshacer</translation>
    </message>
    <message>
        <source>Redo</source>
        <translation>Rehacer</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘ON’ images are zoomed to fill the preview area by default (smaller side set to image frame size). When &apos;OFF&apos;, then larger edge set to image frame size.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Con «SÍ», las imágenes llenan la vista previa de forma predeterminada (el lado menor ocupa el marco). Con «NO», el lado mayor ocupa el marco.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘ON’ in 6-up mode any pan / zoom / before-after moves on the selected image will apply to the other 5 images as well.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Con «SÍ», en la vista de 6 los desplazamientos, el zoom y la división antes/después de la imagen elegida se aplican también a las otras 5 imágenes.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Single Image view, reset zoom and the Before/After handle position&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Pasar a la vista individual y restablecer el zoom y la división antes/después&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;When ‘ON’, show all sets of Quick Correct buttons.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Con «SÍ», mostrar todos los botones de corrección rápida.&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;When ‘On’, show both highlight and shadow clipping warnings on all preview images.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;&lt;span&gt;Con «SÍ», mostrar los avisos de recorte de iluminaciones y sombras en todas las vistas previas.&lt;/span&gt;&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Single Image view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Pasar a la vista individual&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to Dual Image view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Pasar a la vista doble&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Switch to 6-up view&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Pasar a la vista de 6&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>100%</source>
        <translation>100%</translation>
    </message>
    <message>
        <source>Close And Save</source>
        <translation>Guardar y cerrar</translation>
    </message>
    <message>
        <source>Learn</source>
        <translation>Aprender</translation>
    </message>
    <message>
        <source>Apply</source>
        <translation>Aplicar</translation>
    </message>
    <message>
        <source>NAVIGATOR</source>
        <translation>NAVEGADOR</translation>
    </message>
    <message>
        <source>Zoom percent</source>
        <translation>Nivel de zoom</translation>
    </message>
    <message>
        <source>DISABLE NEW ADJUSTMENTS</source>
        <translation>DESACTIVAR AJUSTES NUEVOS</translation>
    </message>
    <message>
        <source>AUTO COLLAPSE ADJUSTMENT PANELS</source>
        <translation>PLEGAR PANELES AUTOMÁTICAMENTE</translation>
    </message>
    <message>
        <source>Undo the last action</source>
        <translation>Deshacer la última acción</translation>
    </message>
    <message>
        <source>Redo the last action</source>
        <translation>Rehacer la última acción</translation>
    </message>
    <message>
        <source>Sync Settings</source>
        <translation>Sincronizar ajustes</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Apply current settings to all remaining photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Aplicar los ajustes actuales a las demás fotos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>Batchwell</source>
        <translation>Batchwell</translation>
    </message>
    <message>
        <source>loading..</source>
        <translation>cargando...</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Acerca de</translation>
    </message>
    <message>
        <source>Open Hubrix</source>
        <translation>Abrir Hubrix</translation>
    </message>
    <message>
        <source>&lt;P&gt;Click to open Hubrix to check for updates or browse other products&lt;/p&gt;</source>
        <translation>&lt;P&gt;Haga clic para abrir Hubrix, buscar actualizaciones o ver otros productos&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Archivo</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Editar</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;Ver</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>A&amp;yuda</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 (to %2): %3</source>
        <translation>%1 (a %2): %3</translation>
    </message>
    <message>
        <source>no target</source>
        <translation>sin destino</translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>y %n más</numerusform>
            <numerusform>y %n más</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) of the job not saved.</source>
        <translation>
            <numerusform>%n foto del trabajo no guardada.</numerusform>
            <numerusform>%n fotos del trabajo no guardadas.</numerusform>
        </translation>
    </message>
    <message>
        <source>They stay in the job with their corrections. Save them again once the folder can be written to.</source>
        <translation>Siguen en el trabajo con sus correcciones. Vuelva a guardarlas cuando se pueda escribir en la carpeta.</translation>
    </message>
    <message>
        <source>Favourites: %1</source>
        <translation>Favoritos: %1</translation>
    </message>
    <message>
        <source>Favourites: the settings file could not be written.</source>
        <translation>Favoritos: no se pudo escribir el archivo de ajustes.</translation>
    </message>
    <message>
        <source>Your favourites could not be saved.</source>
        <translation>No se pudieron guardar sus favoritos.</translation>
    </message>
    <message numerus="yes">
        <source>The preset group(s) %1 could not be saved.</source>
        <translation>
            <numerusform>No se pudo guardar el grupo de preajustes %1.</numerusform>
            <numerusform>No se pudieron guardar los grupos de preajustes %1.</numerusform>
        </translation>
    </message>
    <message>
        <source>What was saved before is kept. The changes are saved again with your next change and when %1 closes.</source>
        <translation>Se conserva lo guardado antes. Los cambios se vuelven a guardar con su próximo cambio y al cerrar %1.</translation>
    </message>
    <message>
        <source>The preset group “%1” could not be taken out of its file.</source>
        <translation>No se pudo sacar el grupo de preajustes «%1» de su archivo.</translation>
    </message>
    <message>
        <source>%1 is damaged; the presets before the damage are shown.</source>
        <translation>%1 está dañado; se muestran los ajustes preestablecidos anteriores al daño.</translation>
    </message>
    <message>
        <source>%1 is damaged; the presets before the damage are shown, and the whole file is kept as %2.</source>
        <translation>%1 está dañado; se muestran los ajustes preestablecidos anteriores al daño y el archivo completo se conserva como %2.</translation>
    </message>
    <message>
        <source>Some of your presets could not be read.</source>
        <translation>No se pudieron leer algunos de sus ajustes preestablecidos.</translation>
    </message>
</context>
<context>
    <name>MakeupWidget</name>
    <message>
        <source>Face Only</source>
        <translation>Solo la cara</translation>
    </message>
    <message>
        <source>Full Body</source>
        <translation>Todo el cuerpo</translation>
    </message>
    <message>
        <source>MAKEUP</source>
        <translation>MAQUILLAJE</translation>
    </message>
    <message>
        <source>Skin Toning</source>
        <translation>Tono de piel</translation>
    </message>
    <message>
        <source>Toning Area</source>
        <translation>Zona</translation>
    </message>
    <message>
        <source>Foundation Color</source>
        <translation>Base</translation>
    </message>
    <message>
        <source>Blush</source>
        <translation>Colorete</translation>
    </message>
    <message>
        <source>Blush Color</source>
        <translation>Color colorete</translation>
    </message>
</context>
<context>
    <name>NewPresetDialog</name>
    <message>
        <source>Save preset</source>
        <translation>Guardar preajuste</translation>
    </message>
    <message>
        <source>Preset Name:</source>
        <translation>Nombre del preajuste:</translation>
    </message>
    <message>
        <source>Enter a preset name</source>
        <translation>Introduzca un nombre de preajuste</translation>
    </message>
    <message>
        <source>Select a group or type a new group name:</source>
        <translation>Elija un grupo o escriba el nombre de uno nuevo:</translation>
    </message>
    <message>
        <source>Pick a preset group, or type a new group name here</source>
        <translation>Elija un grupo de preajustes o escriba aquí el nombre de uno nuevo</translation>
    </message>
    <message>
        <source>Icon</source>
        <translation>Icono</translation>
    </message>
    <message>
        <source>Describe this preset here (optional)</source>
        <translation>Describa aquí este preajuste (opcional)</translation>
    </message>
    <message>
        <source>Export To API</source>
        <translation>Exportar para la API</translation>
    </message>
    <message>
        <source>Export To Tessik</source>
        <translation>Exportar a Tessik</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>My Presets</source>
        <translation>Mis preajustes</translation>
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
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Cargar la foto anterior&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Load the next photo&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Cargar la foto siguiente&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation>%1 de %2</translation>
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
        <translation>Mostrar preprocesado</translation>
    </message>
    <message>
        <source>PREPROCESSING</source>
        <translation>PREPROCESADO</translation>
    </message>
    <message>
        <source>Image Rescue</source>
        <translation>Rescatar foto</translation>
    </message>
    <message>
        <source>Exposure Value</source>
        <translation>Valor EV</translation>
    </message>
    <message>
        <source>Neutral Density</source>
        <translation>Filtro ND</translation>
    </message>
    <message>
        <source>Corrective Filter</source>
        <translation>Filtro corrector</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensidad</translation>
    </message>
</context>
<context>
    <name>PresetWidget</name>
    <message>
        <source>+ Add or edit a preset</source>
        <translation>+ Añadir o editar un preajuste</translation>
    </message>
    <message>
        <source>+ Add a group</source>
        <translation>+ Añadir un grupo</translation>
    </message>
    <message>
        <source>   Export presets</source>
        <translation>   Exportar preajustes</translation>
    </message>
    <message>
        <source>   Import presets</source>
        <translation>   Importar preajustes</translation>
    </message>
    <message>
        <source>   Buy more</source>
        <translation>   Comprar más</translation>
    </message>
    <message>
        <source>PRESETS</source>
        <translation>PREAJUSTES</translation>
    </message>
    <message>
        <source>Browse presets visually</source>
        <translation>Ver preajustes como imágenes</translation>
    </message>
    <message>
        <source>Browse presets in a list</source>
        <translation>Ver preajustes en una lista</translation>
    </message>
    <message>
        <source>Enter a group name</source>
        <translation>Introduzca un nombre de grupo</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Export presets</source>
        <translation>Exportar preajustes</translation>
    </message>
    <message>
        <source>edited</source>
        <translation>editado</translation>
    </message>
    <message>
        <source>Export to file…</source>
        <translation>Exportar a un archivo…</translation>
    </message>
    <message>
        <source>The presets could not be exported to %1.</source>
        <translation>No se pudieron exportar los preajustes a %1.</translation>
    </message>
    <message>
        <source>Import presets</source>
        <translation>Importar preajustes</translation>
    </message>
    <message>
        <source>Imported Presets</source>
        <translation>Preajustes importados</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Heavy Portrait Vignette</source>
        <translation>Viñeta retrato fuerte</translation>
    </message>
    <message>
        <source>Light Portrait Vignette</source>
        <translation>Viñeta retrato suave</translation>
    </message>
    <message>
        <source>Brighten Edges Vignette</source>
        <translation>Bordes aclarados</translation>
    </message>
    <message>
        <source>Edge Depth Vignette</source>
        <translation>Bordes profundos</translation>
    </message>
    <message>
        <source>Center Boost Vignette</source>
        <translation>Centro realzado</translation>
    </message>
    <message>
        <source>Reset Vignette</source>
        <translation>Sin viñeta</translation>
    </message>
    <message>
        <source>Blue Sky Field Gradient</source>
        <translation>Cielo azul y campo</translation>
    </message>
    <message>
        <source>Desert Landscape Gradient</source>
        <translation>Paisaje desértico</translation>
    </message>
    <message>
        <source>Amber Field Gradient</source>
        <translation>Campo ámbar</translation>
    </message>
    <message>
        <source>Waterfront Gradient</source>
        <translation>Orilla</translation>
    </message>
    <message>
        <source>Shadow Floor Gradient</source>
        <translation>Suelo en sombra</translation>
    </message>
    <message>
        <source>Reset Linear Gradient</source>
        <translation>Sin degradado</translation>
    </message>
</context>
<context>
    <name>QuickCorrectWidget</name>
    <message>
        <source>Show Quick Corrections</source>
        <translation>Mostrar correcciones rápidas</translation>
    </message>
    <message>
        <source>Strength</source>
        <translation>Intensidad</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposición</translation>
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
        <translation>CORRECCIONES RÁPIDAS</translation>
    </message>
    <message>
        <source>Strength: 100</source>
        <translation>Intensidad: 100</translation>
    </message>
    <message>
        <source>Exposure: 100</source>
        <translation>Exposición: 100</translation>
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
        <translation>OMITIR</translation>
    </message>
    <message>
        <source>SYNC</source>
        <translation>SINCR.</translation>
    </message>
    <message>
        <source>COPY</source>
        <translation>COPIAR</translation>
    </message>
    <message>
        <source>PASTE</source>
        <translation>PEGAR</translation>
    </message>
</context>
<context>
    <name>RAWAdjustmentsWidget</name>
    <message>
        <source>Open in RAW Editor</source>
        <translation>Abrir en el editor RAW</translation>
    </message>
    <message>
        <source>Open in Velmora</source>
        <translation>Abrir en Velmora</translation>
    </message>
    <message>
        <source>Ask when I open RAW files</source>
        <translation>Preguntar al abrir archivos RAW</translation>
    </message>
    <message>
        <source>Action to take when loading RAW files:</source>
        <translation>Al cargar archivos RAW:</translation>
    </message>
    <message>
        <source>RAW ADJUSTMENTS</source>
        <translation>AJUSTES RAW</translation>
    </message>
    <message>
        <source>Reprocess RAW File</source>
        <translation>Revelar de nuevo el RAW</translation>
    </message>
    <message>
        <source>Reprocess All RAW Files</source>
        <translation>Revelar de nuevo todos los RAW</translation>
    </message>
    <message>
        <source>Lens Correction</source>
        <translation>Corrección de lente</translation>
    </message>
    <message>
        <source>camera not identified</source>
        <translation>cámara no identificada</translation>
    </message>
    <message>
        <source>lens not identified</source>
        <translation>objetivo no identificado</translation>
    </message>
    <message>
        <source>RAW Adjustments not supported on this image</source>
        <translation>Este archivo no admite ajustes RAW</translation>
    </message>
</context>
<context>
    <name>RAWWidget</name>
    <message>
        <source>As Shot</source>
        <translation>Como se tomó</translation>
    </message>
    <message>
        <source>Incandescent</source>
        <translation>Incandescente</translation>
    </message>
    <message>
        <source>Fluorescent</source>
        <translation>Fluorescente</translation>
    </message>
    <message>
        <source>Sunny</source>
        <translation>Soleado</translation>
    </message>
    <message>
        <source>Cloudy</source>
        <translation>Nublado</translation>
    </message>
    <message>
        <source>Shady</source>
        <translation>Sombra</translation>
    </message>
    <message>
        <source>Flash</source>
        <translation>Flash</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personalizado</translation>
    </message>
    <message>
        <source>RAW ADJUSTMENTS</source>
        <translation>AJUSTES RAW</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposición</translation>
    </message>
    <message>
        <source>Highlight Recovery</source>
        <translation>Recup. de luces</translation>
    </message>
    <message>
        <source>Fill Light</source>
        <translation>Luz de relleno</translation>
    </message>
    <message>
        <source>White Balance</source>
        <translation>Balance de blancos</translation>
    </message>
    <message>
        <source>Temp</source>
        <translation>Temp.</translation>
    </message>
    <message>
        <source>Tint</source>
        <translation>Matiz</translation>
    </message>
    <message>
        <source>Lens Correction</source>
        <translation>Corrección de lente</translation>
    </message>
    <message>
        <source>camera not identified</source>
        <translation>cámara no identificada</translation>
    </message>
    <message>
        <source>lens not identified</source>
        <translation>objetivo no identificado</translation>
    </message>
    <message>
        <source>RAW Adjustments not supported on this image</source>
        <translation>Este archivo no admite ajustes RAW</translation>
    </message>
    <message>
        <source>Reset Corrections</source>
        <translation>Restablecer correcciones</translation>
    </message>
</context>
<context>
    <name>RawEditorWindow</name>
    <message>
        <source>Velmora RAW Editor</source>
        <translation>Editor RAW de Velmora</translation>
    </message>
    <message>
        <source>S&amp;ync Settings</source>
        <translation>&amp;Sincronizar ajustes</translation>
    </message>
    <message>
        <source>Apply current settings to all remaining photos</source>
        <translation>Aplicar los ajustes actuales a las demás fotos</translation>
    </message>
    <message>
        <source>Ctrl+Shift+V</source>
        <translation>Ctrl+Shift+V</translation>
    </message>
    <message>
        <source>&amp;Copy Settings</source>
        <translation>&amp;Copiar ajustes</translation>
    </message>
    <message>
        <source>Copy current settings</source>
        <translation>Copiar los ajustes actuales</translation>
    </message>
    <message>
        <source>Ctrl+C</source>
        <translation>Ctrl+C</translation>
    </message>
    <message>
        <source>&amp;Paste Settings</source>
        <translation>&amp;Pegar ajustes</translation>
    </message>
    <message>
        <source>Paste settings to current image</source>
        <translation>Pegar los ajustes en la imagen actual</translation>
    </message>
    <message>
        <source>Ctrl+V</source>
        <translation>Ctrl+V</translation>
    </message>
    <message>
        <source>RAW Editor</source>
        <translation>Editor RAW</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Synchronize</source>
        <translation>Sincronizar</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Abrir</translation>
    </message>
    <message>
        <source>Sync Settings</source>
        <translation>Sincronizar ajustes</translation>
    </message>
    <message>
        <source>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Apply current settings to all remaining photos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</source>
        <translation>&lt;html&gt;&lt;head/&gt;&lt;body&gt;&lt;p&gt;Aplicar los ajustes actuales a las demás fotos&lt;/p&gt;&lt;/body&gt;&lt;/html&gt;</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Editar</translation>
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
        <translation>Los archivos ya existen</translation>
    </message>
    <message>
        <source>saveFileCollisionDialog</source>
        <translation>saveFileCollisionDialog</translation>
    </message>
    <message>
        <source>This file already exist in the folder you are saving to:</source>
        <translation>Este archivo ya existe en la carpeta de destino:</translation>
    </message>
    <message>
        <source>You can either cancel saving, choose to replace the existing file or change the name of the file being saved.</source>
        <translation>Puede cancelar el guardado, sustituir el archivo existente o cambiar el nombre del archivo que se guarda.</translation>
    </message>
    <message>
        <source>The file name you specified already exists. Please choose a different one.</source>
        <translation>Ese nombre de archivo ya existe. Elija otro.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message>
        <source>Overwrite</source>
        <translation>Sobrescribir</translation>
    </message>
    <message>
        <source>Change name</source>
        <translation>Cambiar nombre</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Conservar ambos</translation>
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
        <translation>RAW a TIFF 8 bpp, el resto a JPEG</translation>
    </message>
    <message>
        <source>RAW to TIFF 16bpp, others to JPEG</source>
        <translation>RAW a TIFF 16 bpp, el resto a JPEG</translation>
    </message>
    <message>
        <source>Same folder as original</source>
        <translation>Carpeta del original</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personalizado</translation>
    </message>
    <message>
        <source>&lt;Filename&gt;_Velmora</source>
        <translation>&lt;Nombre&gt;_Velmora</translation>
    </message>
    <message>
        <source>&lt;Custom&gt;-&lt;counter&gt;</source>
        <translation>&lt;Texto&gt;-&lt;contador&gt;</translation>
    </message>
    <message>
        <source>&lt;Filename&gt;&lt;Custom&gt;</source>
        <translation>&lt;Nombre&gt;&lt;Texto&gt;</translation>
    </message>
    <message>
        <source>Same as original</source>
        <translation>Igual que el original</translation>
    </message>
    <message>
        <source>10 Megapixel</source>
        <translation>10 megapíxeles</translation>
    </message>
    <message>
        <source>5 Megapixel</source>
        <translation>5 megapíxeles</translation>
    </message>
    <message>
        <source>2 Megapixel</source>
        <translation>2 megapíxeles</translation>
    </message>
    <message>
        <source>1 Megapixel</source>
        <translation>1 megapíxel</translation>
    </message>
    <message>
        <source>For Facebook</source>
        <translation>Para Facebook</translation>
    </message>
    <message>
        <source>For Email</source>
        <translation>Para correo electrónico</translation>
    </message>
    <message numerus="yes">
        <source>Saving %n photo(s):</source>
        <translation>
            <numerusform>Guardando %n foto:</numerusform>
            <numerusform>Guardando %n fotos:</numerusform>
        </translation>
    </message>
    <message>
        <source>Corrected</source>
        <translation>Corregidas</translation>
    </message>
    <message>
        <source>Select a directory</source>
        <translation>Elegir carpeta</translation>
    </message>
    <message>
        <source>Save files</source>
        <translation>Guardar archivos</translation>
    </message>
    <message>
        <source>saveFileDialog</source>
        <translation>saveFileDialog</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Elegir</translation>
    </message>
    <message>
        <source>Put in sub-folder:</source>
        <translation>En la subcarpeta:</translation>
    </message>
    <message>
        <source>Naming your photo:</source>
        <translation>Nombre de la foto:</translation>
    </message>
    <message>
        <source>Custom:</source>
        <translation>Texto:</translation>
    </message>
    <message>
        <source>Example filename:</source>
        <translation>Ejemplo:</translation>
    </message>
    <message>
        <source>If files with the same name already exist:</source>
        <translation>Si ya hay archivos con el mismo nombre:</translation>
    </message>
    <message>
        <source>Replace existing</source>
        <translation>Sustituir existentes</translation>
    </message>
    <message>
        <source>Keep both</source>
        <translation>Conservar ambos</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Detener</translation>
    </message>
    <message>
        <source>File Settings:</source>
        <translation>Ajustes del archivo:</translation>
    </message>
    <message>
        <source>Save file as:</source>
        <translation>Guardar como:</translation>
    </message>
    <message>
        <source>Output Color Space:</source>
        <translation>Espacio de color:</translation>
    </message>
    <message>
        <source>Reduce size:</source>
        <translation>Reducir tamaño:</translation>
    </message>
    <message>
        <source>Use these settings without asking next time</source>
        <translation>Usar estos ajustes sin preguntar la próxima vez</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Guardar</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
</context>
<context>
    <name>SaveFilesTask</name>
    <message>
        <source>no file name could be found for it</source>
        <translation>no se encontró un nombre de archivo para ella</translation>
    </message>
    <message>
        <source>the photo could not be opened or corrected</source>
        <translation>no se pudo abrir ni corregir la foto</translation>
    </message>
</context>
<context>
    <name>SkinWidget</name>
    <message>
        <source>Face Only</source>
        <translation>Solo la cara</translation>
    </message>
    <message>
        <source>Full Body</source>
        <translation>Todo el cuerpo</translation>
    </message>
    <message>
        <source>Subtle</source>
        <translation>Sutil</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Predeterminado</translation>
    </message>
    <message>
        <source>Super Smooth</source>
        <translation>Muy suave</translation>
    </message>
    <message>
        <source>SKIN</source>
        <translation>PIEL</translation>
    </message>
    <message>
        <source>Lumiva Smooth</source>
        <translation>Lumiva Smooth</translation>
    </message>
    <message>
        <source>Smooth Area</source>
        <translation>Zona</translation>
    </message>
    <message>
        <source>Smoothing Type</source>
        <translation>Tipo</translation>
    </message>
    <message>
        <source>Blemish Removal</source>
        <translation>Imperfecciones</translation>
    </message>
    <message>
        <source>Infrared Removal</source>
        <translation>Quitar infrarrojo</translation>
    </message>
    <message>
        <source>Shine Removal</source>
        <translation>Quitar brillos</translation>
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
        <translation>INTENSIDAD</translation>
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
        <translation>Mostrar tono</translation>
    </message>
    <message>
        <source>TONE</source>
        <translation>TONO</translation>
    </message>
    <message>
        <source>Exposure</source>
        <translation>Exposición</translation>
    </message>
    <message>
        <source>Low</source>
        <translation>Bajo</translation>
    </message>
    <message>
        <source>Med</source>
        <translation>Medio</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Alto</translation>
    </message>
    <message>
        <source>Face Aware</source>
        <translation>Caras</translation>
    </message>
    <message>
        <source>On</source>
        <translation>Sí</translation>
    </message>
    <message>
        <source>Off</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Black Point</source>
        <translation>Punto negro</translation>
    </message>
    <message>
        <source>Depth</source>
        <translation>Profundidad</translation>
    </message>
    <message>
        <source>High Contr</source>
        <translation>Contr.</translation>
    </message>
    <message>
        <source>High Def</source>
        <translation>Defin.</translation>
    </message>
    <message>
        <source>Skin &amp;&amp; Depth Bias</source>
        <translation>Piel y prof.</translation>
    </message>
    <message>
        <source>Normal</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>Bright</source>
        <translation>Brillante</translation>
    </message>
    <message>
        <source>Light Diffusion</source>
        <translation>Difusión de luz</translation>
    </message>
</context>
<context>
    <name>VMRMainWindow</name>
    <message>
        <source>Processing files...</source>
        <translation>Procesando archivos...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Cancelar</translation>
    </message>
    <message numerus="yes">
        <source>Corrections complete, %n photo(s) saved.</source>
        <translation>
            <numerusform>Correcciones terminadas, %n foto guardada.</numerusform>
            <numerusform>Correcciones terminadas, %n fotos guardadas.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Click below to close the photo(s) you just saved, or click &apos;Done&apos; to leave them open in %1.</source>
        <translation>
            <numerusform>Haga clic abajo para cerrar la foto que acaba de guardar, o en «Listo» para dejarla abierta en %1.</numerusform>
            <numerusform>Haga clic abajo para cerrar las fotos que acaba de guardar, o en «Listo» para dejarlas abiertas en %1.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Done</source>
        <translation>
            <numerusform>Listo</numerusform>
            <numerusform>Listo</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved.</source>
        <translation>
            <numerusform>%n foto sin guardar.</numerusform>
            <numerusform>%n fotos sin guardar.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Warning: %n photo(s) was not saved.  Click &apos;Leave Photo(s) Open&apos; and save again - and verify the folder where the images will be saved.</source>
        <translation>
            <numerusform>Atención: %n foto no se guardó. Haga clic en «Dejar la foto abierta», guarde de nuevo y compruebe la carpeta de destino.</numerusform>
            <numerusform>Atención: %n fotos no se guardaron. Haga clic en «Dejar las fotos abiertas», guarde de nuevo y compruebe la carpeta de destino.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Leave photo(s) open</source>
        <translation>
            <numerusform>Dejar la foto abierta</numerusform>
            <numerusform>Dejar las fotos abiertas</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Close photo(s)</source>
        <translation>
            <numerusform>Cerrar la foto</numerusform>
            <numerusform>Cerrar las fotos</numerusform>
        </translation>
    </message>
    <message>
        <source>%1 (to %2): %3</source>
        <translation>%1 (a %2): %3</translation>
    </message>
    <message>
        <source>no target</source>
        <translation>sin destino</translation>
    </message>
    <message numerus="yes">
        <source>%n photo(s) not saved because the save was cancelled.</source>
        <translation>
            <numerusform>%n foto no guardada porque se canceló el guardado.</numerusform>
            <numerusform>%n fotos no guardadas porque se canceló el guardado.</numerusform>
        </translation>
    </message>
    <message>
        <source>No photo was saved.</source>
        <translation>No se guardó ninguna foto.</translation>
    </message>
</context>
</TS>
