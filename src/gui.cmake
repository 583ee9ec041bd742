# The window: Qt 6 Widgets on top of vc_engine.
