#include "base/options.h"

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

const OptionType option_type_string = {
    "String",     "",           sizeof(char *), option_type_clear_first,
    optstr_parse, optstr_print, optstr_copy,    optstr_copy,
    optstr_copy,  optstr_free,
};

namespace {
char *&string_at(void *value) {
    return *static_cast<char **>(value);
}

char *string_at(const void *value) {
    return *static_cast<char *const *>(value);
}

void *value_at(void *instance, const OptionField &field) {
    return static_cast<char *>(instance) + field.offset;
}

const void *value_at(const void *instance, const OptionField &field) {
    return static_cast<const char *>(instance) + field.offset;
}

const FileOptions file_options_defaults{};

const OptionField file_option_fields[] = {
    {"string", offsetof(FileOptions, string), &option_type_string, 0, 0, 0, nullptr},
    {"filename", offsetof(FileOptions, filename), &option_type_string, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, 0, 0, 0, nullptr},
};
}  // namespace

const OptionStruct file_driver_options = {"file", sizeof(FileOptions), &file_options_defaults,
                                          file_option_fields};

void *optstruct_alloc(const OptionStruct *options) {
    if (!options || !options->defaults || options->instance_size < 0) return nullptr;
    for (const OptionField *field = options->fields; field && field->name; ++field) {
        if (field->type->flags & option_type_not_stored) return nullptr;
    }
    void *instance = std::calloc(1, options->instance_size > 0 ? options->instance_size : 1);
    if (!instance) return nullptr;
    std::memcpy(instance, options->defaults, options->instance_size);
    for (const OptionField *field = options->fields; field && field->name; ++field) {
        void *value = value_at(instance, *field);
        if (field->type->flags & option_type_clear_first) std::memset(value, 0, field->type->size);
        if (field->type->copy) {
            field->type->copy(field, value, value_at(options->defaults, *field));
        } else {
            std::memcpy(value, value_at(options->defaults, *field), field->type->size);
        }
    }
    return instance;
}

void optstruct_free(const OptionStruct *options, void *instance) {
    if (!instance) return;
    for (const OptionField *field = options ? options->fields : nullptr; field && field->name; ++field) {
        if (field->type->free) field->type->free(value_at(instance, *field));
    }
    std::free(instance);
}

const OptionField *optstruct_field(const OptionStruct *options, const char *name) {
    if (!options || !name) return nullptr;
    for (const OptionField *field = options->fields; field && field->name; ++field) {
        if (strcasecmp(field->name, name) == 0) return field;
    }
    return nullptr;
}

int optstruct_set(const OptionStruct *options, void *instance, const char *field_name, const char *text) {
    const OptionField *field = optstruct_field(options, field_name);
    // Without an instance there is nowhere to store the value.
    if (!field || !instance || !field->type->parse) return 0;
    return field->type->parse(field, field_name, text, value_at(instance, *field)) >= 0 ? 1 : 0;
}

const OptionField *optlist_find(const OptionField *fields, const char *name) {
    if (!name) return nullptr;
    for (const OptionField *field = fields; field && field->name; ++field) {
        if (strcasecmp(field->name, name) == 0) return field;
        size_t length = std::strlen(field->name);
        if ((field->type->flags & option_type_prefix_match) && length > 1 && field->name[length - 1] == '*' &&
            strncasecmp(field->name, name, length - 1) == 0) {
            return field;
        }
    }
    return nullptr;
}

int optstr_parse(const OptionField *field, const char *, const char *text, void *value) {
    if (!text) return -2;
    double length = static_cast<double>(std::strlen(text));
    if ((field->flags & option_has_minimum) && length < field->minimum) return -4;
    if ((field->flags & option_has_maximum) && length > field->maximum) return -4;
    char *copy = strdup(text);
    if (!copy) return -1;
    // The instance owns its previous value (a default copy or an earlier set).
    std::free(string_at(value));
    string_at(value) = copy;
    return 1;
}

char *optstr_print(const OptionField *, const void *value) {
    const char *text = value ? string_at(value) : nullptr;
    return text && *text ? strdup(text) : nullptr;
}

void optstr_copy(const OptionField *, void *destination, const void *source) {
    if (!destination) return;
    const char *text = source ? string_at(source) : nullptr;
    char *copy = text ? strdup(text) : nullptr;
    std::free(string_at(destination));
    string_at(destination) = copy;
}

void optstr_free(void *value) {
    if (!value) return;
    std::free(string_at(value));
    string_at(value) = nullptr;
}
