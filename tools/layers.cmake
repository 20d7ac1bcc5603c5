# The layers of the source tree, top last, and the layers each may use.
# Read by CMakeLists.txt (which links each layer to those below it) and by
# tools/check_layers.cmake (which refuses an include that points up or
# across, and modules of one layer that include each other in a loop).
# docs/layers.md explains the choice.
set(QJ7_LAYERS platform env store memo ui ops app)
set(qj7_below_platform)
set(qj7_below_env platform)
set(qj7_below_store platform)
set(qj7_below_memo store env platform)
set(qj7_below_ui store env platform)
set(qj7_below_ops memo ui store env platform)
set(qj7_below_app ops memo ui store env platform)

# Include loops inside a layer that tools/check_layers.cmake lets pass for
# now, each as "<layer>: <its modules, sorted>"; a loop with one module more
# or less is refused, and an entry whose loop is broken must be removed.
set(QJ7_TEMPORARY_LOOP_ALLOWANCE
)
