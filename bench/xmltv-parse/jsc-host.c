// A bare JavaScriptCore host for the parser's benchmark where the jsc shell is not installed: the
// engine of the real web view through its GLib API. It runs one script with print(text), now()
// (milliseconds), readBytes(path) (a Uint8Array of the file) and args (the further arguments).
// Usage: jsc-host SCRIPT [ARG...]
#include <jsc/jsc.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static JSCContext *context;

static void print_text(const char *text) {
  puts(text);
  fflush(stdout);
}

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static JSCValue *read_bytes(const char *path) {
  gchar *data;
  gsize length;
  GError *error = NULL;
  if (!g_file_get_contents(path, &data, &length, &error)) {
    fprintf(stderr, "%s\n", error->message);
    exit(1);
  }
  JSCValue *buffer = jsc_value_new_array_buffer(context, data, length, g_free, data);
  return jsc_value_new_typed_array_with_buffer(buffer, JSC_TYPED_ARRAY_UINT8, 0, -1);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s SCRIPT [ARG...]\n", argv[0]);
    return 2;
  }
  context = jsc_context_new();
  JSCValue *global = jsc_context_get_global_object(context);
  jsc_value_object_set_property(global, "print", jsc_value_new_function(context, "print", G_CALLBACK(print_text), NULL, NULL, G_TYPE_NONE, 1, G_TYPE_STRING));
  jsc_value_object_set_property(global, "now", jsc_value_new_function(context, "now", G_CALLBACK(now_ms), NULL, NULL, G_TYPE_DOUBLE, 0));
  jsc_value_object_set_property(global, "readBytes", jsc_value_new_function(context, "readBytes", G_CALLBACK(read_bytes), NULL, NULL, JSC_TYPE_VALUE, 1, G_TYPE_STRING));
  JSCValue *args = jsc_value_new_array(context, G_TYPE_NONE);
  for (int i = 2; i < argc; i++) jsc_value_object_set_property_at_index(args, i - 2, jsc_value_new_string(context, argv[i]));
  jsc_value_object_set_property(global, "args", args);
  gchar *source;
  gsize length;
  if (!g_file_get_contents(argv[1], &source, &length, NULL)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  jsc_context_evaluate_with_source_uri(context, source, length, argv[1], 1);
  JSCException *exception = jsc_context_get_exception(context);
  if (exception) {
    fprintf(stderr, "%s\n", jsc_exception_report(exception));
    return 1;
  }
  return 0;
}
