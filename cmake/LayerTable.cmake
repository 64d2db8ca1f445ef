# The layers of src/, bottom first, and the layers each one builds on. This is the one place the
# allowed dependencies are written: the layer_includes test checks every #include of src/ and
# include/ against it, and each layer's CMakeLists.txt links only what its row names.
set(PROJECT_LAYERS platform signature zip helper sdl updater check pack)

set(PROJECT_LAYER_USES_platform "")
set(PROJECT_LAYER_USES_signature "")
set(PROJECT_LAYER_USES_zip platform)
set(PROJECT_LAYER_USES_helper platform)
set(PROJECT_LAYER_USES_sdl helper)
set(PROJECT_LAYER_USES_updater helper zip signature platform)
set(PROJECT_LAYER_USES_check updater helper zip signature platform)
set(PROJECT_LAYER_USES_pack check updater helper zip signature platform)

# The public headers of include/ and the layer each belongs to.
set(PROJECT_LAYER_OF_helper.hpp helper)
set(PROJECT_LAYER_OF_helper_sdl.hpp sdl)
