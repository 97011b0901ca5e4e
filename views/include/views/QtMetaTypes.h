// Meta-type declarations of toolkit types that our signals carry but the toolkit does
// not declare itself. Declare each one here only: a second declaration elsewhere
// would not compile.
#pragma once

#include <QMetaType>
#include <Qt>

Q_DECLARE_METATYPE(Qt::MouseButton)
