// Stands first on the core's include path in place of Qt's own header of this name, which every
// Qt Widgets header includes: the core is window-free, so any Widgets header stops its build.
#error "a Qt Widgets header is included in the window-free core"
