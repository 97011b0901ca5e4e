#!/usr/bin/env python3
"""Writes the built-in preset collections (*.preset) beside this script.

The collections are data of our own; the files are checked in, and this script is
only run again when a collection changes. Every correction element carries all keys,
with the tool-group flags following from the switches, the way the editor itself
writes presets. The files are indented with four spaces and use CRLF line ends.
"""
import base64
import os
from xml.sax.saxutils import escape, quoteattr

# Keys of the correction element in written order, with the values of a new preset.
DEFAULT_KEYS = [
    ("tintOn", "false"),
    ("tintScale", "0"),
    ("TCCOn", "false"),
    ("TCC", "0"),
    ("exposureOn", "true"),
    ("ASSOn", "true"),
    ("aggressive", "0"),
    ("governor", "50"),
    ("contrastOn", "true"),
    ("strength", "100"),
    ("contrast", "50"),
    ("sharpenOn", "true"),
    ("shrp_scal_1", "0.5"),
    ("skinToneCorrectionOn", "false"),
    ("skinToneScale", "1"),
    ("DCFOn", "false"),
    ("DCF", "0"),
    ("noiseRemovalOn", "true"),
    ("presetNumber", "0"),
    ("noiseStrength", "0"),
    ("noiseDetail", "0"),
    ("tintMethod", "1"),
    ("contrastMode", "0"),
    ("skinDepthOn", "false"),
    ("skinDepth", "100"),
    ("skinDepthBias", "2"),
    ("fbSmoothOn", "true"),
    ("fbSmooth", "50"),
    ("fbSmoothMode", "2"),
    ("fbEyeEnlargeOn", "false"),
    ("fbEyeEnlarge", "50"),
    ("fbEyeEnhanceOn", "false"),
    ("fbEyeEnhance", "50"),
    ("fbTeethOn", "false"),
    ("fbTeeth", "50"),
    ("bComplexionAdjustment", "false"),
    ("vmOpacity", "100"),
    ("fbEyeCirclesOn", "false"),
    ("fbEyeCircles", "50"),
    ("fbCatchlightOn", "false"),
    ("fbCatchlight", "50"),
    ("fbFaceSlimOn", "false"),
    ("fbFaceSlim", "50"),
    ("fbBlemishOn", "false"),
    ("fbBlemish", "50"),
    ("fbDeflashOn", "false"),
    ("fbDeflash", "50"),
    ("fbCatchlightMode", "1"),
    ("iDynamicRangeMode", "1"),
    ("fbSkinToningOn", "false"),
    ("fbSkinToning", "50"),
    ("fbSkinToningMode", "2"),
    ("fbSkinToningType", "3"),
    ("fbSmoothType", "2"),
    ("fbLipSharpOn", "false"),
    ("fbLipSharp", "50"),
    ("fbLipSharpType", "2"),
    ("fbBlushOn", "false"),
    ("fbBlush", "50"),
    ("lightDiffusionOn", "false"),
    ("colorSkinToning", "4294294697"),
    ("colorBlush", "4294799729"),
    ("iBlackEnhance", "12"),
    ("inLUT", "00000000000000000000000000000000"),
    ("binLUT", "false"),
    ("outLUT", "00000000000000000000000000000000"),
    ("boutLUT", "false"),
    ("iOutLUTstrength", "100"),
    ("iInLUTstrength", "100"),
    ("bFAE", "true"),
    ("bPreprocessEV", "false"),
    ("iPreprocessEV", "0"),
    ("bNeutralDensity", "false"),
    ("iNeutralDensity", "70"),
    ("bBuiltinOutLutVibrancy", "false"),
    ("iBuiltinOutLutVibrancy", "10"),
    ("bBuiltinInLutSky", "false"),
    ("guidBuiltinInlutSky", "00000000000000000000000000000000"),
    ("iBuiltinInLutSky", "50"),
    ("bBuiltinInLutFoliage", "false"),
    ("guidBuiltinInlutFoliageGreen", "7215dd55be396c262099798f7d37f084"),
    ("iBuiltinInLutFoliageGreen", "10"),
    ("guidBuiltinInlutFoliageBrown", "a5dc5b180d3e730407cdf780dd7e3a8c"),
    ("iBuiltinInLutFoliageBrown", "10"),
    ("iLightDiffusion", "50"),
    ("iFidelity", "50"),
    ("iDeltaR", "0"),
    ("iDeltaG", "0"),
    ("iDeltaB", "0"),
    ("bGroupTone", "true"),
    ("bGroupColor", "false"),
    ("bGroupDetails", "true"),
    ("bGroupFace", "false"),
    ("bGroupEyes", "true"),
    ("bGroupSkin", "true"),
    ("bGroupMakeup", "false"),
    ("bGroupLooks", "false"),
    ("bGroupPreprocess", "false"),
    ("bGroupGradfilter", "false"),
    ("bGroupQuickCorrect", "false"),
]

# Switches of each tool group (redeye counts when it equals 1; QuickCorrect when any
# colour offset is non-zero).
GROUPS = [
    ("bGroupTone", ["exposureOn", "contrastOn", "skinDepthOn", "lightDiffusionOn"]),
    ("bGroupColor", ["tintOn", "TCCOn", "DCFOn", "bBuiltinOutLutVibrancy", "bBuiltinInLutSky", "bBuiltinInLutFoliage"]),
    ("bGroupDetails", ["sharpenOn", "noiseRemovalOn"]),
    ("bGroupFace", ["fbTeethOn", "fbFaceSlimOn", "fbLipSharpOn"]),
    ("bGroupEyes", ["fbEyeEnhanceOn", "fbEyeEnlargeOn", "fbEyeCirclesOn", "fbCatchlightOn"]),
    ("bGroupSkin", ["skinToneCorrectionOn", "fbSmoothOn", "fbBlemishOn", "fbDeflashOn"]),
    ("bGroupMakeup", ["fbSkinToningOn", "fbBlushOn"]),
    ("bGroupLooks", ["boutLUT"]),
    ("bGroupPreprocess", ["bPreprocessEV", "binLUT", "bNeutralDensity"]),
]

LAYER_FINISHING = ["bFinishTemp", "iFinishTemp", "bFinishTint", "iFinishTint", "bFinishExposure",
                   "iFinishExposure", "bFinishBlacks", "iFinishBlacks", "bFinishShadows", "iFinishShadows",
                   "bFinishHighlights", "iFinishHighlights", "bFinishWhites", "iFinishWhites",
                   "bFinishSaturation", "iFinishSaturation", "bFinishVibrancy", "iFinishVibrancy",
                   "bFinishContrast", "iFinishContrast"]
LAYER_TABLES = ["bBuiltinInLutSky", "iBuiltinInLutSky", "guidBuiltinInlutSky", "bBuiltinInLutFoliage",
                "iBuiltinInLutFoliageGreen", "guidBuiltinInlutFoliageGreen", "iBuiltinInLutFoliageBrown",
                "guidBuiltinInlutFoliageBrown"]
LAYER_TABLE_DEFAULTS = {"bBuiltinInLutSky": "false", "iBuiltinInLutSky": "50",
                        "guidBuiltinInlutSky": "0" * 32, "bBuiltinInLutFoliage": "false",
                        "iBuiltinInLutFoliageGreen": "10",
                        "guidBuiltinInlutFoliageGreen": "7215dd55be396c262099798f7d37f084",
                        "iBuiltinInLutFoliageBrown": "10",
                        "guidBuiltinInlutFoliageBrown": "a5dc5b180d3e730407cdf780dd7e3a8c"}
MASK_KEYS = ["mask.type", "mask.invert", "mask.centerX", "mask.centerY", "mask.width", "mask.height",
             "mask.radius", "mask.feather", "mask.angle", "mask.transparency"]
MASK_DEFAULTS = {"mask.type": "0", "mask.invert": "false", "mask.centerX": "0.5", "mask.centerY": "0.5",
                 "mask.width": "0", "mask.height": "0", "mask.radius": "0", "mask.feather": "0.5",
                 "mask.angle": "0", "mask.transparency": "0"}

NL = "\r\n"


def correction_values(overrides):
    values = dict(DEFAULT_KEYS)
    unknown = set(overrides) - set(values)
    assert not unknown, unknown
    values.update(overrides)
    for flag, switches in GROUPS:
        if flag not in overrides:
            on = any(values[s] == "true" for s in switches)
            if flag == "bGroupEyes":
                on = on or values.get("_redeye", "1") == "1"
            values[flag] = "true" if on else "false"
    if "bGroupQuickCorrect" not in overrides:
        values["bGroupQuickCorrect"] = "true" if any(values[k] != "0" for k in ("iDeltaR", "iDeltaG", "iDeltaB")) \
            else "false"
    return values


def leaf(indent, name, text):
    return " " * indent + "<%s>%s</%s>" % (name, escape(text), name) + NL


def lang_list(indent, outer, inner, texts):
    out = " " * indent + "<%s>" % outer + NL
    for code in sorted(texts):
        out += " " * (indent + 4) + "<%s lang=%s>%s</%s>" % (inner, quoteattr(code), escape(texts[code]), inner) + NL
    return out + " " * indent + "</%s>" % outer + NL


def profile(p):
    ind = 8
    out = " " * ind + "<profile>" + NL
    out += lang_list(ind + 4, "names", "name", p["names"])
    out += lang_list(ind + 4, "descriptions", "description", p["descriptions"])
    out += leaf(ind + 4, "uid", str(p["uid"]))
    out += leaf(ind + 4, "current", "false")
    out += leaf(ind + 4, "redeye", p.get("redeye", "1"))
    out += leaf(ind + 4, "readonly", "true")
    out += leaf(ind + 4, "VMVersion", "3")
    overrides = dict(p.get("correction", {}))
    # A preset that carries graduated-filter layers switches them on.
    if any(n in p.get("layers", {}) for n in (1, 2)):
        overrides.setdefault("bGroupGradfilter", "true")
    values = correction_values(overrides)
    out += " " * (ind + 4) + "<correction>" + NL
    for key, _ in DEFAULT_KEYS:
        out += leaf(ind + 8, key, values[key])
    out += " " * (ind + 4) + "</correction>" + NL
    for n in (1, 2, 3):
        layer = p.get("layers", {}).get(n)
        if not layer:
            continue
        out += " " * (ind + 4) + "<correctionLayer%d>" % n + NL
        keys = LAYER_FINISHING + (LAYER_TABLES if n == 1 else []) + MASK_KEYS + ["bGroupFinishing"]
        unknown = set(layer) - set(keys)
        assert not unknown, unknown
        for key in keys:
            default = "false" if key.startswith("b") else "0"
            default = LAYER_TABLE_DEFAULTS.get(key, MASK_DEFAULTS.get(key, default))
            out += leaf(ind + 8, key, layer.get(key, default))
        out += " " * (ind + 4) + "</correctionLayer%d>" % n + NL
    out += " " * (ind + 4) + "<icons>" + NL
    path = ":/Style/preset_icons/%s.svg" % p["icon"]
    out += " " * (ind + 8) + '<icon format="builtIn">%s</icon>' % base64.b64encode(path.encode()).decode() + NL
    out += " " * (ind + 4) + "</icons>" + NL
    return out + " " * ind + "</profile>" + NL


def collection(group_names, presets):
    out = '<?xml version="1.0" encoding="UTF-8"?>' + NL + "<profiles>" + NL + "    <group>" + NL
    out += lang_list(8, "names", "name", group_names)
    out += "        <readOnly>true</readOnly>" + NL
    for p in presets:
        out += profile(p)
    return out + "    </group>" + NL + "</profiles>" + NL


def names(en, de, fr, es):
    return {"en": en, "de": de, "fr": fr, "es": es}


INTELLIGENT_AUTO = dict(
    uid=101, icon="auto",
    names=names("Intelligent Auto", "Intelligente Automatik", "Auto intelligent", "Auto inteligente"),
    descriptions=names("Sets the black and white points, brightens dark photos and portraits, removes colour "
                       "casts, sharpens and reduces noise, all at half strength so that a good photo stays as it "
                       "is; smooths skin and removes red eyes.",
                       "Setzt Schwarz- und Weißpunkt, hellt dunkle Fotos und Porträts auf, entfernt "
                       "Farbstiche, schärft und mindert Rauschen, alles mit halber Stärke, damit ein gutes Foto "
                       "bleibt, wie es ist; glättet die Haut und entfernt rote Augen.",
                       "Règle les points noir et blanc, éclaircit les photos sombres et les portraits, supprime "
                       "les dominantes, accentue la netteté et réduit le bruit, le tout à mi-force pour qu'une "
                       "bonne photo reste telle quelle ; lisse la peau et supprime les yeux rouges.",
                       "Ajusta los puntos negro y blanco, aclara las fotos oscuras y los retratos, elimina las "
                       "dominantes de color, enfoca y reduce el ruido, todo a media intensidad para que una "
                       "buena foto quede como está; suaviza la piel y elimina los ojos rojos."),
    # Chosen from the correction report (tools/correctioneval) on real photos given known
    # faults, weighing both of its goals (degraded photos nearer the original, untouched
    # ones left alone): automatic levels (black level at the first column, white stretched
    # to full scale) do most of the good; the image-wide brightening curve made degraded
    # and untouched photos worse alike, so its automatic strength is capped low (at 25
    # rather than 0, so that the contrast control still has a curve to shape); detected
    # casts are corrected in full by the aggressive method; and the core correction is
    # blended at half opacity, which keeps most of the gain on faulty photos while halving
    # what it does to good ones.
    correction={"tintOn": "true", "tintMethod": "0", "tintScale": "100", "TCCOn": "true", "TCC": "1",
                "governor": "25", "vmOpacity": "50"},
)

# Layer recipes used below: a soft radial vignette in layer 1, a darker sky in layer 2
# and a finishing layer over the whole image.
VIGNETTE = {"mask.type": "2", "mask.invert": "true", "mask.width": "0.8", "mask.height": "0.8",
            "mask.feather": "0.6", "bFinishExposure": "true", "iFinishExposure": "-25",
            "bGroupFinishing": "true"}
SKY_FILTER = {"mask.type": "3", "mask.centerY": "0.35", "mask.height": "0.4", "mask.feather": "0.7",
              "bFinishExposure": "true", "iFinishExposure": "-20", "bFinishSaturation": "true",
              "iFinishSaturation": "15", "bGroupFinishing": "true"}


def finishing(**values):
    layer = {"mask.type": "1", "bGroupFinishing": "true"}
    for key, value in values.items():
        layer["bFinish" + key] = "true"
        layer["iFinish" + key] = str(value)
    return layer


COLLECTIONS = {
    "trovane": (names("Velmora Trovane", "Velmora Trovane", "Velmora Trovane", "Velmora Trovane"), [
        INTELLIGENT_AUTO,
        dict(uid=102, icon="portrait",
             names=names("Soft Portrait", "Weiches Porträt", "Portrait doux", "Retrato suave"),
             descriptions=names("Gentle skin smoothing, brighter eyes, softer eye circles and an exposure "
                                "that favours skin.",
                                "Sanfte Hautglättung, hellere Augen, weichere Augenringe und eine Belichtung, "
                                "die die Haut bevorzugt.",
                                "Lissage doux de la peau, regard plus lumineux, cernes atténués et exposition "
                                "adaptée à la peau.",
                                "Suavizado delicado de la piel, ojos más brillantes, ojeras más suaves y una "
                                "exposición que favorece la piel."),
             correction={"fbSmooth": "65", "fbEyeEnhanceOn": "true", "fbEyeEnhance": "40",
                         "fbEyeCirclesOn": "true", "fbEyeCircles": "45", "skinDepthOn": "true"}),
        dict(uid=103, icon="landscape",
             names=names("Vivid Landscape", "Lebendige Landschaft", "Paysage éclatant", "Paisaje vivo"),
             descriptions=names("More vibrancy, crisper detail and a darker, richer sky for scenery.",
                                "Mehr Lebendigkeit, schärfere Details und ein dunklerer, satterer Himmel für "
                                "Landschaften.",
                                "Plus d'éclat, plus de netteté et un ciel plus sombre et plus riche pour les "
                                "paysages.",
                                "Más viveza, más detalle y un cielo más oscuro e intenso para paisajes."),
             correction={"TCCOn": "true", "TCC": "60", "bBuiltinOutLutVibrancy": "true",
                         "iBuiltinOutLutVibrancy": "30", "shrp_scal_1": "0.9", "fbSmoothOn": "false"},
             layers={2: SKY_FILTER}),
        dict(uid=104, icon="sun",
             names=names("Natural Light", "Natürliches Licht", "Lumière naturelle", "Luz natural"),
             descriptions=names("Lower contrast with a soft light diffusion.",
                                "Weniger Kontrast mit sanfter Lichtstreuung.",
                                "Contraste réduit et diffusion douce de la lumière.",
                                "Menos contraste con una difusión suave de la luz."),
             correction={"contrast": "35", "lightDiffusionOn": "true", "iLightDiffusion": "40"}),
    ]),
    "omnira": (names("Velmora Omnira", "Velmora Omnira", "Velmora Omnira", "Velmora Omnira"), [
        INTELLIGENT_AUTO,
        dict(uid=111, icon="sun",
             names=names("Bright and Clear", "Hell und klar", "Clair et lumineux", "Claro y luminoso"),
             descriptions=names("Stronger exposure with vivid fidelity colours.",
                                "Stärkere Belichtung mit lebendigen Farben.",
                                "Exposition renforcée et couleurs fidèles éclatantes.",
                                "Exposición más fuerte con colores vivos."),
             correction={"ASSOn": "false", "strength": "125", "DCFOn": "true", "DCF": "1", "iFidelity": "60"}),
        dict(uid=112, icon="lab",
             names=names("Tint Removal", "Farbstich entfernen", "Suppression de dominante", "Quitar dominante"),
             descriptions=names("Removes colour casts, such as those of indoor light, more strongly than "
                                "Intelligent Auto.",
                                "Entfernt Farbstiche, etwa von Kunstlicht, kräftiger als die intelligente "
                                "Automatik.",
                                "Supprime les dominantes, comme celles de l'éclairage intérieur, plus "
                                "fortement que l'auto intelligent.",
                                "Elimina las dominantes de color, como las de la luz interior, con más fuerza "
                                "que el auto inteligente."),
             # Three quarters of the aggressive correction: the strongest method at full
             # scale turned photos without a cast as far as the casts it removed.
             correction={"tintOn": "true", "tintScale": "75", "tintMethod": "0"}),
    ]),
    "quorl": (names("Quorl Lab", "Quorl Labor", "Laboratoire Quorl", "Laboratorio Quorl"), [
        dict(INTELLIGENT_AUTO, uid=101),
        dict(uid=301, icon="lab",
             names=names("Lab Standard", "Labor-Standard", "Standard labo", "Estándar de laboratorio"),
             descriptions=names("Balanced prints: moderate strength, no face retouching.",
                                "Ausgewogene Abzüge: mittlere Stärke, keine Gesichtsretusche.",
                                "Tirages équilibrés : force modérée, sans retouche du visage.",
                                "Copias equilibradas: intensidad moderada, sin retoque facial."),
             correction={"aggressive": "1", "fbSmoothOn": "false", "governor": "60"}),
        dict(uid=302, icon="portrait",
             names=names("Lab School Portrait", "Labor-Schulporträt", "Portrait scolaire labo",
                         "Retrato escolar de laboratorio"),
             descriptions=names("Clean skin and teeth for school photos.",
                                "Saubere Haut und Zähne für Schulfotos.",
                                "Peau nette et dents blanches pour les photos scolaires.",
                                "Piel limpia y dientes blancos para fotos escolares."),
             correction={"fbBlemishOn": "true", "fbBlemish": "60", "fbTeethOn": "true", "fbTeeth": "40"}),
    ]),
    "solvane": (names("Portraits", "Porträts", "Portraits", "Retratos"), [
        dict(uid=401, icon="portrait",
             names=names("Studio Portrait", "Studioporträt", "Portrait studio", "Retrato de estudio"),
             descriptions=names("Smooth skin without shine, a slimmer face, sharper lips and a soft vignette.",
                                "Glatte Haut ohne Glanz, ein schmaleres Gesicht, schärfere Lippen und eine "
                                "sanfte Vignette.",
                                "Peau lisse sans brillance, visage affiné, lèvres plus nettes et vignettage "
                                "doux.",
                                "Piel suave sin brillos, rostro más fino, labios más definidos y una viñeta "
                                "suave."),
             correction={"fbSmooth": "70", "fbFaceSlimOn": "true", "fbFaceSlim": "30", "fbLipSharpOn": "true",
                         "fbLipSharp": "40", "fbDeflashOn": "true", "fbDeflash": "55"},
             layers={1: VIGNETTE}),
        dict(uid=402, icon="eye",
             names=names("Sparkling Eyes", "Funkelnde Augen", "Regard pétillant", "Ojos brillantes"),
             descriptions=names("Larger, brighter eyes with a catchlight.",
                                "Größere, hellere Augen mit Lichtreflex.",
                                "Yeux agrandis et lumineux avec reflet.",
                                "Ojos más grandes y luminosos con reflejo."),
             correction={"fbEyeEnlargeOn": "true", "fbEyeEnlarge": "35", "fbEyeEnhanceOn": "true",
                         "fbCatchlightOn": "true", "fbCatchlight": "60", "fbCatchlightMode": "2"}),
    ]),
    "dornisca": (names("Black and White", "Schwarzweiß", "Noir et blanc", "Blanco y negro"), [
        dict(uid=501, icon="monochrome",
             names=names("Classic Monochrome", "Klassisches Schwarzweiß", "Monochrome classique",
                         "Monocromo clásico"),
             descriptions=names("Black and white with deeper contrast.",
                                "Schwarzweiß mit kräftigerem Kontrast.",
                                "Noir et blanc au contraste plus profond.",
                                "Blanco y negro con más contraste."),
             correction={"contrast": "70"},
             layers={3: finishing(Saturation=-100, Contrast=20)}),
        dict(uid=502, icon="monochrome",
             names=names("Soft Monochrome", "Weiches Schwarzweiß", "Monochrome doux", "Monocromo suave"),
             descriptions=names("Gentle black and white with lifted shadows.",
                                "Sanftes Schwarzweiß mit aufgehellten Schatten.",
                                "Noir et blanc doux aux ombres éclaircies.",
                                "Blanco y negro suave con sombras aclaradas."),
             correction={"contrast": "30"},
             layers={3: finishing(Saturation=-100, Shadows=25, Highlights=-15)}),
    ]),
    "femtrel": (names("Beauty", "Beauty", "Beauté", "Belleza"), [
        dict(uid=601, icon="beauty",
             names=names("Warm Glow", "Warmer Glanz", "Éclat chaleureux", "Brillo cálido"),
             descriptions=names("Warm skin toning with a touch of blush.",
                                "Warme Hauttönung mit einem Hauch Rouge.",
                                "Teint chaleureux avec une touche de blush.",
                                "Tono de piel cálido con un toque de rubor."),
             correction={"fbSkinToningOn": "true", "fbSkinToning": "45", "fbSkinToningType": "3",
                         "fbBlushOn": "true", "fbBlush": "35"}),
        dict(uid=602, icon="beauty",
             names=names("Porcelain", "Porzellan", "Porcelaine", "Porcelana"),
             descriptions=names("Pale, very smooth skin.",
                                "Helle, sehr glatte Haut.",
                                "Peau claire et très lisse.",
                                "Piel clara y muy suave."),
             correction={"fbSmooth": "80", "fbSmoothType": "3", "fbSkinToningOn": "true",
                         "fbSkinToningType": "2", "skinToneCorrectionOn": "true", "skinToneScale": "0.8"}),
    ]),
    "brisolde": (names("Warm and Cool", "Warm und kühl", "Chaud et froid", "Cálido y frío"), [
        dict(uid=701, icon="sun",
             names=names("Golden Hour", "Goldene Stunde", "Heure dorée", "Hora dorada"),
             descriptions=names("Warmer light and a little more vibrancy.",
                                "Wärmeres Licht und etwas mehr Lebendigkeit.",
                                "Lumière plus chaude et un peu plus d'éclat.",
                                "Luz más cálida y algo más de viveza."),
             layers={3: finishing(Temp=30, Tint=5, Vibrancy=15)}),
        dict(uid=702, icon="moon",
             names=names("Cool Morning", "Kühler Morgen", "Matin frais", "Mañana fresca"),
             descriptions=names("Cooler light with crisp highlights.",
                                "Kühleres Licht mit klaren Lichtern.",
                                "Lumière plus froide aux hautes lumières nettes.",
                                "Luz más fría con luces nítidas."),
             layers={3: finishing(Temp=-25, Highlights=10)}),
    ]),
    "calvette": (names("Vintage", "Vintage", "Vintage", "Vintage"), [
        dict(uid=801, icon="vintage",
             names=names("Faded Film", "Verblasster Film", "Film délavé", "Película desvaída"),
             descriptions=names("Lifted blacks, muted colours and a vignette.",
                                "Angehobene Schwarztöne, gedämpfte Farben und eine Vignette.",
                                "Noirs relevés, couleurs atténuées et vignettage.",
                                "Negros elevados, colores apagados y viñeta."),
             correction={"bGroupGradfilter": "true", "contrast": "40"},
             layers={1: VIGNETTE, 3: finishing(Blacks=20, Saturation=-30, Contrast=-10)}),
        dict(uid=802, icon="vintage",
             names=names("Sepia Memories", "Sepia-Erinnerungen", "Souvenirs sépia", "Recuerdos en sepia"),
             descriptions=names("Warm, desaturated tones.",
                                "Warme, entsättigte Töne.",
                                "Tons chauds et désaturés.",
                                "Tonos cálidos y desaturados."),
             layers={3: finishing(Temp=40, Saturation=-70)}),
    ]),
    "gavrelle": (names("Night and Indoor", "Nacht und Innen", "Nuit et intérieur", "Noche e interior"), [
        dict(uid=901, icon="moon",
             names=names("Low Light", "Wenig Licht", "Faible lumière", "Poca luz"),
             descriptions=names("Stronger noise removal and a brighter exposure.",
                                "Stärkere Rauschentfernung und hellere Belichtung.",
                                "Réduction du bruit renforcée et exposition plus claire.",
                                "Reducción de ruido más fuerte y exposición más clara."),
             correction={"presetNumber": "2", "noiseStrength": "3", "noiseDetail": "-1", "aggressive": "2",
                         "iDynamicRangeMode": "0"}),
        dict(uid=902, icon="lab",
             names=names("Indoor Flash", "Innenblitz", "Flash intérieur", "Flash interior"),
             descriptions=names("Removes shine and tint from flash photos.",
                                "Entfernt Glanz und Farbstich aus Blitzfotos.",
                                "Supprime la brillance et la dominante des photos au flash.",
                                "Elimina brillos y dominantes de las fotos con flash."),
             correction={"fbDeflashOn": "true", "fbDeflash": "70", "tintOn": "true", "tintScale": "75",
                         "tintMethod": "0"}),
    ]),
    "outdoors": (names("Outdoors", "Draußen", "Extérieur", "Exteriores"), [
        dict(uid=1001, icon="leaf",
             names=names("Lush Foliage", "Sattes Grün", "Feuillage luxuriant", "Follaje exuberante"),
             descriptions=names("Richer greens and browns in plants and trees.",
                                "Sattere Grün- und Brauntöne bei Pflanzen und Bäumen.",
                                "Verts et bruns plus riches pour la végétation.",
                                "Verdes y marrones más intensos en plantas y árboles."),
             correction={"bBuiltinInLutFoliage": "true", "iBuiltinInLutFoliageGreen": "40",
                         "iBuiltinInLutFoliageBrown": "25", "fbSmoothOn": "false"}),
        dict(uid=1002, icon="landscape",
             names=names("Dramatic Sky", "Dramatischer Himmel", "Ciel dramatique", "Cielo dramático"),
             descriptions=names("A darker, richer sky over a vivid scene.",
                                "Ein dunklerer, satterer Himmel über einer lebendigen Szene.",
                                "Un ciel plus sombre et plus riche sur une scène éclatante.",
                                "Un cielo más oscuro e intenso sobre una escena viva."),
             correction={"bGroupGradfilter": "true", "TCCOn": "true", "TCC": "40", "fbSmoothOn": "false"},
             layers={2: SKY_FILTER}),
    ]),
}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for stem, (group_names, presets) in COLLECTIONS.items():
        with open(os.path.join(here, stem + ".preset"), "w", encoding="utf-8", newline="") as f:
            f.write(collection(group_names, presets))


if __name__ == "__main__":
    main()
