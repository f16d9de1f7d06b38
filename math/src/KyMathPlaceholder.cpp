// Keeps the library non-empty until its first module lands.
namespace KyMath { int kyMathPlaceholder = 0; }
