#include "kelo/object/instance.h"

#include "kelo/object/registration.h"

namespace kelo {

static void instance_visit(RefCountingBase* object, int32_t delta) {
  static_cast<Instance*>(object)->visit_base(delta);
}

const ClassOps Instance::ops =
    plain_kind_ops<Instance>(&reg::Any, 0, default_ops::destroy, instance_visit);

Any new_instance(Class* cls) { return new_object<Instance>(cls); }

}  // namespace kelo
