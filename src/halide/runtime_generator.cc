// Generator program that only emits the shared Halide runtime ("-r"); the
// library's pipelines are registered by the generators beside their callers.
