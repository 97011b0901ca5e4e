# A home of the run's own under ${OUT}: the programs' settings, data, caches and runtime
# files stay inside the test's folder.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/home/run)
set(ENV{HOME} ${OUT}/home)
set(ENV{XDG_CONFIG_HOME} ${OUT}/home/.config)
set(ENV{XDG_DATA_HOME} ${OUT}/home/.local/share)
set(ENV{XDG_CACHE_HOME} ${OUT}/home/.cache)
set(ENV{XDG_RUNTIME_DIR} ${OUT}/home/run)
file(CHMOD ${OUT}/home/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
