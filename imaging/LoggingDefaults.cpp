#include "imaging/LoggingDefaults.h"

#include <QLoggingCategory>

void ApplyLoggingDefaults() {
    // Rules set here rank below QT_LOGGING_RULES and the file named by QT_LOGGING_CONF.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*.info=false\n"
                                                    "qt.gui.imageio*.warning=false"));
}
