#pragma once
// A state header that is clean by itself.
#include <QObject>
