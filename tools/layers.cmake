# The layers of the source tree, top last, and the layers each may use.
# Read by CMakeLists.txt (which links each layer to those below it) and by
# tools/check_layers.cmake (which refuses an include that points up or
# across).  docs/layers.md explains the choice.
set(QJ7_LAYERS platform env store memo ui ops app)
set(qj7_below_platform)
set(qj7_below_env platform)
set(qj7_below_store platform)
set(qj7_below_memo store env platform)
set(qj7_below_ui store env platform)
set(qj7_below_ops memo ui store env platform)
set(qj7_below_app ops memo ui store env platform)
