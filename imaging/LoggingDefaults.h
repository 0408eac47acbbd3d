#pragma once

// Quiets Qt's image-I/O messages (a PNG's colour-profile quirk, stray bytes in a JPEG, a picture
// refused for exceeding the decode budget): the program tells about pictures in its own words.
// QT_LOGGING_RULES and the file named by QT_LOGGING_CONF can still turn them on. Both programs
// call it once their application object exists.
void ApplyLoggingDefaults();
