#pragma once
// Named, typed settings of drivers. A driver describes its settings with an OptionStruct; an
// instance is a plain block of memory holding each field's value at its offset.

struct OptionField;

struct OptionType {
    const char *name;
    const char *description;
    int size;   // bytes a value takes in an instance
    int flags;  // option_type_* below
    // Stores the text's value at `value`: 1 on success, negative on error.
    int (*parse)(const OptionField *field, const char *name, const char *text, void *value);
    // A new malloc'd string showing the value, or null.
    char *(*print)(const OptionField *field, const void *value);
    void (*save)(const OptionField *field, void *destination, const void *source);
    void (*set)(const OptionField *field, void *destination, const void *source);
    void (*copy)(const OptionField *field, void *destination, const void *source);
    void (*free)(void *value);
};

// A field name ending in "*" matches every name with that prefix.
constexpr int option_type_prefix_match = 2;
// The value is cleared before the default is copied in.
constexpr int option_type_clear_first = 4;
// The type cannot be part of an allocated instance.
constexpr int option_type_not_stored = 8;

// Field flags: the minimum, the maximum is set.
constexpr int option_has_minimum = 1;
constexpr int option_has_maximum = 2;

struct OptionField {
    const char *name;  // null ends a field array
    int offset;        // byte position of the value in an instance
    const OptionType *type;
    int flags;
    double minimum;
    double maximum;
    const void *priv;  // "parse URL": the OptionStruct the URL is split into
};

struct OptionStruct {
    const char *name;
    int instance_size;
    const void *defaults;  // an instance holding the defaults, or null
    const OptionField *fields;
};

// "String": a malloc'd char * (size of a pointer); its length is checked against the limits.
extern const OptionType option_type_string;
// "parse URL": splits a URL into the fields of the field's OptionStruct.
extern const OptionType option_type_parse_url;

// A new instance holding the defaults; null when the struct has no defaults or a field's type
// cannot be stored.
void *optstruct_alloc(const OptionStruct *options);
void optstruct_free(const OptionStruct *options, void *instance);
// 1 when the named field exists and took the text, else 0.
int optstruct_set(const OptionStruct *options, void *instance, const char *field_name, const char *text);
// The field named exactly `name` (case ignored), or null.
const OptionField *optstruct_field(const OptionStruct *options, const char *name);
// The matching field of a null-ended array, honouring "*" prefixes of types that allow them.
const OptionField *optlist_find(const OptionField *fields, const char *name);

int optstr_parse(const OptionField *field, const char *name, const char *text, void *value);
char *optstr_print(const OptionField *field, const void *value);
void optstr_copy(const OptionField *field, void *destination, const void *source);
void optstr_free(void *value);

// 1 on success; -5 when the field has no OptionStruct; -3 when the text has no "://" and the
// struct has no "filename" field. Fields that refuse their value keep their defaults.
int url_option_parse(const OptionField *field, const char *name, const char *text, void *instance);

// The file stream driver's options: a URL with "://" lands in `string` (everything after it),
// a plain path in `filename`.
struct FileOptions {
    char *string;
    char *filename;
};
extern const OptionStruct file_driver_options;
