// A global that a test changes for a while (a record of services, a table
// the test's own hooks read), kept as it was when the guard was made and
// put back when the guard's scope ends, however it ends: an ASSERT's early
// return included, so that what one test set never reaches the next.
//   const saved_global keep(system_environment);
//   system_environment.variable = test_variable;
#pragma once

template <typename T>
struct saved_global {
  T& global;
  const T kept;

  explicit saved_global(T& value) : global(value), kept(value) {}
  ~saved_global() { global = kept; }
  saved_global(const saved_global&) = delete;
  saved_global& operator=(const saved_global&) = delete;
};
