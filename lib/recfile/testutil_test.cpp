// Settings of the library's test program that belong to no one test.

// Leak checking (AddressSanitizer builds): a handle's private value and
// length slots are kept for the life of the process by design, since a
// tool may point another handle's binds at them; they are not leaks.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:_qelta_alloc_bind_fields\n";
}
