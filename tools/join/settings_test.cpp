// Settings of the join tool's test program that belong to no one test.

// Leak checking (AddressSanitizer builds): the tools keep their handles,
// a handle's private value and length slots and the configuration records
// they point at until they end, by design; the tests leave them too.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:_qelta_alloc_bind_fields\nleak:open_input\n";
}
