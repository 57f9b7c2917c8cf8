#pragma once
#include <QString>

// A key under which two names of one file compare equal: links followed, relative names made
// absolute, "." and ".." resolved. A name that does not exist yet is keyed by its folder's real
// path and its own name, so that a file about to be created still meets its other names.
QString SamePathKey(const QString& path);
