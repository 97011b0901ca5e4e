// What the faces overlay tells the face-selection panel while a face is made by hand:
// the text of a hint about a click it refused. One object for the program, so the
// overlay of any view reaches the panel without either knowing the other.
#pragma once

#include <QObject>
#include <QString>

class FaceCreationHint : public QObject {
    Q_OBJECT
public:
    static FaceCreationHint* instance();
    // A creation click inside a face that is already there.
    static QString alreadyThere();

signals:
    // `model` is the faces model whose face is being made.
    void refused(QObject* model, const QString& hint);

private:
    FaceCreationHint() = default;
};
