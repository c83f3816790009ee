// Owner of the precompiled GoogleTest headers that every test object reuses; it holds no code.
