/*
 * Hands out one shared hint object, made on first use, and the translated message for a click on a
 * face that already has a box.
 */
#include "views/FaceCreationHint.h"

#include <QCoreApplication>

FaceCreationHint* FaceCreationHint::instance() {
    static FaceCreationHint* hint = new FaceCreationHint;  // lives as long as the program
    return hint;
}

QString FaceCreationHint::alreadyThere() {
    return QCoreApplication::translate("FaceCreationHint",
                                       "This face is already marked. Click the left eye of a face without a box.");
}
