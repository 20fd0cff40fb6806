"""The benchmark program: bench/README.md says how to run it."""
