# The Qt 6 backend (Widgets + WebEngine + WebChannel) and its integration tests.
# Owned by the Qt backend work; see webshell/src/qt.
