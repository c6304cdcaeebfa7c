// Compiled only to make the precompiled GoogleTest headers that the test programs share.
