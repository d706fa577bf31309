/*
 * Each unpacker is asked in the order given. The first whose form_of claims a file's head names
 * its form. Unpacking goes to the first one that claims the form asked for.
 */
#include "kit/image_forms.h"

#include "kit/fat_image.h"

std::string ImageUnpackers::form_of(const std::uint8_t* head, std::size_t n) const {
    for (const ImageUnpacker* u : each_)
        if (std::string form = u->form_of(head, n); !form.empty()) return form;
    return "";
}

ImageUnpacker::Result ImageUnpackers::unpack(const std::string& form, const ImageBytes& file,
                                             std::vector<std::uint8_t>& image, std::string& why) const {
    std::uint8_t head[kFormProbeBytes] = {};
    // An empty file or a failed read (n <= 0) is offered to no unpacker and yields not_image.
    const long n = file.read_at(0, head, sizeof head);
    for (const ImageUnpacker* u : each_)
        if (n > 0 && u->form_of(head, static_cast<std::size_t>(n)) == form) return u->unpack(form, file, image, why);
    return Result::not_image;
}
